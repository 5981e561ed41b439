#pragma once

// Reading fields out of JSON objects. The strict readers decode records of
// command arguments and throw DecodeError worded as the JSON reader words its
// faults ("missing field `x`", "invalid type: integer `3`, expected a string");
// the loose ones read replies and stored records, where a missing or odd value
// is simply absent.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvane::json_fields {

using Json = nlohmann::json;

// Thrown by record decoders; the text becomes the argument error's reason.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string describe_json(const Json& v);  // "null", "string \"a\"", "integer `3`", ...
std::string invalid_type(const Json& v, const std::string& expected);

std::string field_string(const Json& obj, const char* key);
std::optional<std::string> field_opt_string(const Json& obj, const char* key);
bool field_bool(const Json& obj, const char* key);
std::optional<bool> field_opt_bool(const Json& obj, const char* key);
std::optional<double> field_opt_number(const Json& obj, const char* key);
std::optional<std::int64_t> field_opt_int(const Json& obj, const char* key);
std::uint64_t field_u64(const Json& obj, const char* key);
std::int64_t field_i64(const Json& obj, const char* key);
// A list field; absent (or null) is empty when `optional`.
const Json& field_array(const Json& obj, const char* key, bool optional);
// Throws unless `j` is an object ("expected struct {record}").
void require_object(const Json& j, const char* record);

// The member `key` of an object; null when `obj` is no object or lacks it.
const Json* member(const Json& obj, const char* key);
// The member when it is a string, else null.
const std::string* string_member(const Json& obj, const char* key);
// The member when it is a string, else "".
std::string string_or_empty(const Json& obj, const char* key);
// Whether the member is the boolean true.
bool is_true_member(const Json& obj, const char* key);

}  // namespace corvane::json_fields
