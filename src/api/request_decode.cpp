#include "api/request_decode.h"

#include <charconv>
#include <limits>
#include <vector>

namespace tidewell::api {

std::optional<int64_t> ParseID(std::string_view text) {
  // from_chars takes a "-" but no "+"; strip a "+" by hand, and refuse a
  // sign that is followed by another one.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t id = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, id, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return id;
}

std::optional<BodyJson> ParseBodyJson(std::string_view body) {
  // The parser calls back at every event while it builds the value; once a
  // limit is passed every later event is refused, so nothing more is built
  // and the result is thrown away.
  std::vector<size_t> members;  // per open array or object
  bool overLimit = false;
  auto check = [&](int, BodyJson::parse_event_t event, BodyJson&) {
    using Event = BodyJson::parse_event_t;
    if (overLimit) return false;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        members.push_back(0);
        overLimit = members.size() > static_cast<size_t>(kMaxBodyDepth);
        break;
      case Event::object_end:
      case Event::array_end:
        members.pop_back();
        break;
      case Event::key:
        overLimit = ++members.back() > kMaxBodyMembers;
        break;
      case Event::value:
        break;
    }
    return !overLimit;
  };
  BodyJson parsed = BodyJson::parse(body, check, /*allow_exceptions=*/false);
  if (overLimit || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Result<JsonObjectReader> JsonObjectReader::Parse(std::string_view body) {
  auto parsed = ParseBodyJson(body);
  if (!parsed || !parsed->is_object()) return Fail("body is not a JSON object");
  return JsonObjectReader(std::move(*parsed));
}

const BodyJson* JsonObjectReader::Member(std::string_view name) const {
  auto it = object_.find(name);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<int64_t> JsonObjectReader::IntegerOf(const BodyJson& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(u);
    }
  }
  // Fractions, exponents, numbers beyond 64 bits and other kinds of value.
  ok_ = false;
  return std::nullopt;
}

std::string JsonObjectReader::String(std::string_view name) {
  const BodyJson* v = Member(name);
  if (v == nullptr) return {};
  if (!v->is_string()) {
    ok_ = false;
    return {};
  }
  return v->get<std::string>();
}

bool JsonObjectReader::Bool(std::string_view name) {
  const BodyJson* v = Member(name);
  if (v == nullptr) return false;
  if (!v->is_boolean()) {
    ok_ = false;
    return false;
  }
  return v->get<bool>();
}

int64_t JsonObjectReader::Int64(std::string_view name) {
  const BodyJson* v = Member(name);
  if (v == nullptr) return 0;
  return IntegerOf(*v).value_or(0);
}

int JsonObjectReader::Int(std::string_view name) {
  int64_t wide = Int64(name);
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    ok_ = false;
    return 0;
  }
  return static_cast<int>(wide);
}

std::optional<std::string> JsonObjectReader::OptString(std::string_view name) {
  const BodyJson* v = Member(name);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    ok_ = false;
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<int64_t> JsonObjectReader::OptInt64(std::string_view name) {
  const BodyJson* v = Member(name);
  if (v == nullptr) return std::nullopt;
  return IntegerOf(*v);
}

}  // namespace tidewell::api
