// Reading what a client sends: path ids and JSON request bodies.
//
// Request bodies follow one set of rules for every endpoint: the body must be
// one JSON object; members the endpoint does not read are ignored; a missing
// member, or one holding null, takes the zero value of its type; a member of
// the wrong JSON type, or an integer that does not fit the field, makes the
// whole body invalid.
//
//   auto body = JsonObjectReader::Parse(req.body);
//   if (!body) return writeError(res, 400, "invalid request body");
//   Request r{.name = body->String("name"), .port = body->Int64("port")};
//   if (!body->ok()) return writeError(res, 400, "invalid request body");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace tidewell::api {

// A path id: a decimal signed 64-bit integer with an optional leading "+" or
// "-" and nothing else around it. nullopt for anything else, numbers out of
// range included.
std::optional<int64_t> ParseID(std::string_view text);

// A decoded request body. Objects are kept in a search tree, so building one
// costs O(n log n) in its member count whatever the keys are (the ordered
// form that answers use searches linearly: quadratic on hostile input).
using BodyJson = nlohmann::json;

// The most that a request body may nest arrays and objects, and the most
// members one object may hold; far beyond any body this API reads.
inline constexpr int kMaxBodyDepth = 32;
inline constexpr size_t kMaxBodyMembers = 1000;

// Parses a request body as one JSON value in a single pass that builds
// nothing more once a limit (kMaxBodyDepth, kMaxBodyMembers) is passed.
// nullopt for text that is not JSON or passes a limit.
std::optional<BodyJson> ParseBodyJson(std::string_view body);

// Reads the members of one JSON object. Each accessor gives the zero value
// (or nullopt) for a missing or null member; a member of the wrong type also
// gives the zero value and marks the object as invalid, which ok() reports
// once every member is read.
class JsonObjectReader {
 public:
  // Fails when `body` is not exactly one JSON object (empty, not JSON,
  // another kind of value, or followed by more text) or passes the limits
  // of ParseBodyJson.
  static Result<JsonObjectReader> Parse(std::string_view body);

  std::string String(std::string_view name);
  bool Bool(std::string_view name);
  int64_t Int64(std::string_view name);
  // Integers outside the range of int are of the wrong type for it.
  int Int(std::string_view name);
  std::optional<std::string> OptString(std::string_view name);
  std::optional<int64_t> OptInt64(std::string_view name);

  // False when any member read so far had the wrong type.
  bool ok() const { return ok_; }

 private:
  explicit JsonObjectReader(BodyJson object) : object_(std::move(object)) {}
  // The member, or null when it is missing or JSON null.
  const BodyJson* Member(std::string_view name) const;
  std::optional<int64_t> IntegerOf(const BodyJson& value);

  BodyJson object_;
  bool ok_ = true;
};

}  // namespace tidewell::api
