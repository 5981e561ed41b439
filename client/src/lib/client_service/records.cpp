/*
 * Turns a JSON argument into one of the typed request records. Each record has a Table that lists
 * its keys next to pointers to its members, and read_record walks that list and lets fill check
 * and store each value. Objects are matched by key and arrays by position. Reading stops at the
 * first bad field, so the caller gets either a whole record or one reason.
 */
#include "lib/client_service/records.h"

#include "lib/commands/registry.h"
#include "lib/util/json_fields.h"

#include <fmt/format.h>

#include <variant>
#include <vector>

namespace corvane::client_service {

namespace {

template <class R>
struct Field {
    const char* name;
    // The alternative held here is what makes a field required (plain string) or optional (Opt);
    // fill branches on it.
    std::variant<std::string R::*, Opt R::*> member;
};

// Left undefined, so reading a record type that has no specialization fails to compile.
template <class R>
struct Table;

// Both macros expand to the same thing: the member's declared type picks the variant alternative,
// and the REQ or OPT label is for the reader. The key is the member's own name, so renaming a
// member also changes the JSON key callers must send.
#define REQ(R, f) Field<R>{#f, &R::f}
#define OPT(R, f) Field<R>{#f, &R::f}

template <>
struct Table<ClientLoginRequest> {
    using R = ClientLoginRequest;
    static constexpr const char* name = "ClientLoginRequest";
    // The order is part of the contract: an array argument is matched by position, so here element
    // 0 is server_url and element 1 is username. Inserting or moving an entry changes what
    // existing arrays mean.
    static std::vector<Field<R>> fields() {
        return {OPT(R, server_url), REQ(R, username),    REQ(R, password),    OPT(R, app_id),
                OPT(R, app_name),   OPT(R, platform),    OPT(R, app_version), OPT(R, device_hash),
                OPT(R, device_code), OPT(R, device_name)};
    }
};
template <>
struct Table<ClientHeartbeatRequest> {
    using R = ClientHeartbeatRequest;
    static constexpr const char* name = "ClientHeartbeatRequest";
    static std::vector<Field<R>> fields() {
        return {OPT(R, server_url), REQ(R, access_token), REQ(R, user_id),     OPT(R, username),
                OPT(R, app_id),     OPT(R, app_name),     OPT(R, platform),    OPT(R, app_version),
                OPT(R, device_hash), OPT(R, device_code), OPT(R, device_name)};
    }
};
template <>
struct Table<ClientStatusRequest> {
    using R = ClientStatusRequest;
    static constexpr const char* name = "ClientStatusRequest";
    static std::vector<Field<R>> fields() {
        return {OPT(R, server_url), REQ(R, access_token), REQ(R, user_id),
                OPT(R, app_id),     OPT(R, platform),     OPT(R, app_version)};
    }
};
template <>
struct Table<ClientModelsRequest> {
    using R = ClientModelsRequest;
    static constexpr const char* name = "ClientModelsRequest";
    static std::vector<Field<R>> fields() {
        return {OPT(R, server_url), OPT(R, newapi_base_url), REQ(R, access_token),
                REQ(R, user_id),    OPT(R, app_id),          OPT(R, model_type)};
    }
};
template <>
struct Table<ClientRegisterRequest> {
    using R = ClientRegisterRequest;
    static constexpr const char* name = "ClientRegisterRequest";
    static std::vector<Field<R>> fields() {
        return {OPT(R, server_url), REQ(R, invite_code), REQ(R, username),
                REQ(R, email),      REQ(R, password),    REQ(R, confirm_password)};
    }
};
template <>
struct Table<ClientConfigRequest> {
    using R = ClientConfigRequest;
    static constexpr const char* name = "ClientConfigRequest";
    static std::vector<Field<R>> fields() {
        return {OPT(R, server_url), OPT(R, app_id), OPT(R, platform), OPT(R, version)};
    }
};
template <>
struct Table<ClientInviteValidationRequest> {
    using R = ClientInviteValidationRequest;
    static constexpr const char* name = "ClientInviteValidationRequest";
    static std::vector<Field<R>> fields() { return {OPT(R, server_url), REQ(R, invite_code)}; }
};

#undef REQ
#undef OPT

// Fills one field from `v` (nullptr: missing). Returns the reason on failure.
template <class R>
Done<> fill(R& rec, const Field<R>& f, const Json* v) {
    // A required field fails when missing, and also when null, since null is not a string. An
    // empty string is accepted; rejecting blanks is left to the commands.
    if (auto req = std::get_if<std::string R::*>(&f.member)) {
        if (!v) return fail(fmt::format("missing field `{}`", f.name));
        if (!v->is_string()) return fail(json_fields::invalid_type(*v, "a string"));
        rec.*(*req) = v->get<std::string>();
        return {};
    }
    auto opt = std::get<Opt R::*>(f.member);
    // Missing and null both leave the optional empty, so a caller cannot tell them apart
    // afterwards. Another non-string value, such as a number, is still an error.
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return fail(json_fields::invalid_type(*v, "a string"));
    rec.*opt = v->get<std::string>();
    return {};
}

}  // namespace

// The table's order also decides which error is reported: with several bad fields, the one listed
// first wins.
template <class R>
Result<R> read_record(const Json& value) {
    const auto fields = Table<R>::fields();
    R rec{};
    if (value.is_object()) {
        // Unknown keys are skipped; later duplicates cannot occur in a parsed object.
        for (const auto& f : fields) {
            auto it = value.find(f.name);
            // A null pointer tells fill the key is absent, which is distinct from a key present
            // with a JSON null.
            if (auto reason = fill(rec, f, it == value.end() ? nullptr : &*it); !reason.ok()) return fail(reason.error());
        }
        return rec;
    }
    if (value.is_array()) {
        // The length must match exactly, optional fields included; an unused one is sent as null.
        // For the two-field invite record, a one-element array fails with "invalid length 1,
        // expected struct ClientInviteValidationRequest with 2 elements".
        if (value.size() != fields.size()) {
            return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                                    Table<R>::name, fields.size()));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (auto reason = fill(rec, fields[i], &value[i]); !reason.ok()) return fail(reason.error());
        }
        return rec;
    }
    return fail(json_fields::invalid_type(value, std::string("struct ") + Table<R>::name));
}

// The template's body is visible only in this source file, so each record needs an instantiation
// here. A new record needs its Table above and a line below; without the line, callers elsewhere
// fail to link.
template Result<ClientLoginRequest> read_record<ClientLoginRequest>(const Json&);
template Result<ClientHeartbeatRequest> read_record<ClientHeartbeatRequest>(const Json&);
template Result<ClientStatusRequest> read_record<ClientStatusRequest>(const Json&);
template Result<ClientModelsRequest> read_record<ClientModelsRequest>(const Json&);
template Result<ClientRegisterRequest> read_record<ClientRegisterRequest>(const Json&);
template Result<ClientConfigRequest> read_record<ClientConfigRequest>(const Json&);
template Result<ClientInviteValidationRequest> read_record<ClientInviteValidationRequest>(const Json&);

}  // namespace corvane::client_service
