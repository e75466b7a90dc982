// Header fields of a request or response.
//
// Names compare case-insensitively; a name may occur several times (Allow,
// Set-Cookie) and the order of insertion is kept, which is the order fields
// go on the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::http {

struct HeaderField {
  std::string name;
  std::string value;
};

class Headers {
 public:
  // Appends a field, keeping any with the same name.
  void Add(std::string_view name, std::string_view value);
  // Replaces every field of that name with one field.
  void Set(std::string_view name, std::string_view value);
  // Removes every field of that name.
  void Del(std::string_view name);

  // The value of the first field of that name, or nullopt.
  std::optional<std::string_view> Get(std::string_view name) const;
  // The value of the first field of that name, or "".
  std::string_view Value(std::string_view name) const { return Get(name).value_or(""); }
  // Every value of that name in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<HeaderField> fields_;
};

// ASCII case-insensitive equality, as header names and tokens compare.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace tidewell::http
