/*
 * Reads typed fields out of parsed JSON for code that decodes records. Every lookup goes through
 * member(), which yields null for an absent key. The field_* readers turn an absent required key
 * or a wrong type into a thrown DecodeError, with wording from describe_json() and invalid_type(),
 * while string_member(), string_or_empty() and is_true_member() treat both cases as no value and
 * do not throw for them.
 */
#include "lib/util/json_fields.h"

#include <fmt/format.h>

namespace corvane::json_fields {

namespace {

[[noreturn]] void missing(const char* key) { throw DecodeError(fmt::format("missing field `{}`", key)); }

}  // namespace

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        // dump() adds the quotes and escapes, so the text ab reads: string "ab".
        case Json::value_t::string: return fmt::format("string {}", v.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const Json& v, const std::string& expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

std::string field_string(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v) missing(key);
    if (!v->is_string()) throw DecodeError(invalid_type(*v, "a string"));
    return v->get<std::string>();
}

// Absent and null both give nullopt; a value of another type still throws, so a mistyped field is
// not taken for an omitted one.
std::optional<std::string> field_opt_string(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw DecodeError(invalid_type(*v, "a string"));
    return v->get<std::string>();
}

bool field_bool(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v) missing(key);
    if (!v->is_boolean()) throw DecodeError(invalid_type(*v, "a boolean"));
    return v->get<bool>();
}

std::optional<bool> field_opt_bool(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) throw DecodeError(invalid_type(*v, "a boolean"));
    return v->get<bool>();
}

std::optional<double> field_opt_number(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number()) throw DecodeError(invalid_type(*v, "a number"));
    return v->get<double>();
}

std::optional<std::int64_t> field_opt_int(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number_integer()) throw DecodeError(invalid_type(*v, "an integer"));
    return v->get<std::int64_t>();
}

// Accepts either integer storage: the parser stores 5 as unsigned, while a Json built from a
// signed int holds it as signed.
std::uint64_t field_u64(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v) missing(key);
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    // A negative integer has the right type but the wrong range, so -3 gives "invalid value:
    // integer `-3`, expected u64", while 1.5 falls through to "invalid type".
    if (v->is_number_integer()) throw DecodeError(fmt::format("invalid value: {}, expected u64", describe_json(*v)));
    throw DecodeError(invalid_type(*v, "u64"));
}

std::int64_t field_i64(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v) missing(key);
    // is_number_integer() is also true for unsigned storage, so that case is excluded here and
    // gets its own range check below.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        // Compared as unsigned before the cast: 9223372036854775807 passes, one more throws
        // instead of wrapping to a negative number.
        if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(v->get<std::uint64_t>());
        throw DecodeError(fmt::format("invalid value: {}, expected i64", describe_json(*v)));
    }
    throw DecodeError(invalid_type(*v, "i64"));
}

// Returns a reference into `obj`, or to the shared empty array, so the result must not outlive
// `obj`. With `optional` false, an absent key is reported as missing and a null as a type error.
const Json& field_array(const Json& obj, const char* key, bool optional) {
    static const Json empty = Json::array();
    const Json* v = member(obj, key);
    if (!v || (optional && v->is_null())) {
        if (optional) return empty;
        missing(key);
    }
    if (!v->is_array()) throw DecodeError(invalid_type(*v, "a sequence"));
    return *v;
}

// Worth calling before the field readers: on a non-object they would report a required key as
// missing instead of naming the wrong type.
void require_object(const Json& j, const char* record) {
    if (!j.is_object()) throw DecodeError(invalid_type(j, fmt::format("struct {}", record)));
}

const Json* member(const Json& obj, const char* key) {
    // The check comes first because find() is meant for objects; an array or null simply has no
    // members.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Points into `obj` without copying, so the pointer lasts only as long as that member does.
const std::string* string_member(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::string string_or_empty(const Json& obj, const char* key) {
    const std::string* s = string_member(obj, key);
    return s ? *s : std::string();
}

// Only a JSON true counts; 1 and "true" give false.
bool is_true_member(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace corvane::json_fields
