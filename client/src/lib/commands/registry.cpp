/*
 * Looks up a command by name, reads its declared parameters into typed slots, runs its body and
 * answers through the request's respond function. Sync commands do all of this inside handle(), on
 * the caller's thread; Async and Blocking ones go through run_task on the runtime and may answer
 * after handle() has returned. Argument errors and standard exceptions from a body both end as an
 * Outcome error. Tasks keep a reference to their row, so the registry must outlive them.
 */
#include "lib/commands/registry.h"

#include "lib/util/json_fields.h"
#include "runtime/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace corvane::commands {

namespace {

using json_fields::describe_json;
using json_fields::invalid_type;

// Indexed by the numeric value of Kind, so the entries must stay in the enum's order: Kind::Record
// is 8 and finds "a map". A new kind needs its entry at the same position.
constexpr const char* kExpected[] = {
    "a string", "a string", "a boolean", "a sequence", "usize", "any value", "any value", "a sequence", "a map",
    "a string", "a string", "a sequence", "any value",
};

bool holds_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string missing_reason(const std::string& command, const std::string& key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string arg_error(const std::string& key, const std::string& command, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads one parameter. Returns the reason text on failure.
// Texts are moved out of the arguments, which are read once: a save chunk is megabytes.
Done<> read_one(const std::string& command, const Param& p, Json* v, std::any& out) {
    // A null pointer means the key is absent, which is not the same as a JSON null. The first
    // switch settles the optional kinds, where both give an empty optional; the second handles the
    // required kinds, where an absent key fails and a null has to pass the kind's own type check.
    const bool missing = v == nullptr;
    const bool null = !missing && v->is_null();
    const char* expected = kExpected[static_cast<int>(p.kind)];
    switch (p.kind) {
        case Kind::OptPath:
            // The slot must hold exactly std::optional<std::string>, because Call::opt_text casts
            // to that type and std::any does not convert; a bare string here would throw
            // std::bad_any_cast in the body.
            if (missing || null) { out = std::optional<std::string>{}; return {}; }
            if (!v->is_string()) return fail(invalid_type(*v, expected));
            if (holds_nul(v->get_ref<const std::string&>())) return fail(kNulInPath);
            out = std::optional<std::string>{v->get<std::string>()};
            return {};
        case Kind::OptText:
            if (missing || null) { out = std::optional<std::string>{}; return {}; }
            if (!v->is_string()) return fail(invalid_type(*v, expected));
            out = std::optional<std::string>{v->get<std::string>()};
            return {};
        case Kind::OptCount:
            if (missing || null) { out = std::optional<std::uint64_t>{}; return {}; }
            // A JSON integer may be stored as unsigned or signed, so both are tried: a signed 5 is
            // accepted as 5, while -1 gives the "invalid value" text. A float such as 3.0 is
            // neither and is refused as a wrong type.
            if (v->is_number_unsigned()) { out = std::optional<std::uint64_t>{v->get<std::uint64_t>()}; return {}; }
            if (v->is_number_integer()) {
                if (v->get<std::int64_t>() >= 0) {
                    out = std::optional<std::uint64_t>{static_cast<std::uint64_t>(v->get<std::int64_t>())};
                    return {};
                }
                return fail(fmt::format("invalid value: {}, expected usize", describe_json(*v)));
            }
            return fail(invalid_type(*v, expected));
        case Kind::OptJson:
            if (missing || null) { out = std::optional<Json>{}; return {}; }
            out = std::optional<Json>{*v};
            return {};
        default:
            break;
    }
    // Past this line v points at a value, so the cases below may dereference it.
    if (missing) return fail(missing_reason(command, p.key));
    switch (p.kind) {
        case Kind::Text:
            if (!v->is_string()) return fail(invalid_type(*v, expected));
            // This empties the string inside the arguments, so a row must not name the same text
            // key twice.
            out = std::move(v->get_ref<std::string&>());
            return {};
        case Kind::Path:
            if (!v->is_string()) return fail(invalid_type(*v, expected));
            if (holds_nul(v->get_ref<const std::string&>())) return fail(kNulInPath);
            out = v->get<std::string>();
            return {};
        case Kind::Bool:
            if (!v->is_boolean()) return fail(invalid_type(*v, expected));
            out = v->get<bool>();
            return {};
        case Kind::TextList:
        case Kind::PathList: {
            if (!v->is_array()) return fail(invalid_type(*v, expected));
            std::vector<std::string> items;
            items.reserve(v->size());
            for (const auto& item : *v) {
                // The first bad item fails the whole list, and the reason describes that item
                // rather than the array.
                if (!item.is_string()) return fail(invalid_type(item, "a string"));
                if (p.kind == Kind::PathList && holds_nul(item.get_ref<const std::string&>()))
                    return fail(kNulInPath);
                items.push_back(item.get<std::string>());
            }
            out = std::move(items);
            return {};
        }
        case Kind::JsonValue:
            out = *v;
            return {};
        case Kind::List:
            if (!v->is_array()) return fail(invalid_type(*v, expected));
            out = *v;
            return {};
        case Kind::Record:
        case Kind::ValueRecord:
            // Only Record insists on an object; ValueRecord passes null, arrays and scalars on to
            // its decoder.
            if (p.kind == Kind::Record && !v->is_object()) return fail(invalid_type(*v, expected));
            // Decoders report bad input by throwing. These two exception types become the reason
            // text, so the caller gets an ordinary argument error.
            try {
                out = p.decode(*v);
            } catch (const json_fields::DecodeError& e) {
                return fail(std::string(e.what()));
            } catch (const Json::exception& e) {
                return fail(std::string(e.what()));
            }
            return {};
        default:
            return {};
    }
}

void answer(const Request& req, Outcome outcome) {
    if (req.respond) req.respond(std::move(outcome));
}

// Async and blocking: the task reads the arguments, runs the body and answers.
// A coroutine function, so the request lives in the coroutine frame.
asio::awaitable<void> run_task(const Registry::Def& def, Request req);

}  // namespace

// Slots are filled in the order of the row, which is what lets a body use Call::text(0) for its
// first parameter. Reading stops at the first failure, leaving only the earlier slots in out. A
// command without parameters succeeds even with a bytes payload, since the check for absent args
// sits inside the loop.
Done<> Registry::read_args(const std::string& command, const std::vector<Param>& params,
                                               std::optional<Json>& args, std::vector<std::any>& out) {
    out.clear();
    out.reserve(params.size());
    for (const auto& p : params) {
        if (!args) {
            return fail(arg_error(p.key, command,
                             fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command, p.key)));
        }
        Json* v = nullptr;
        // Arguments that are not an object count as having no keys: optional parameters come out
        // empty and required ones fail as missing.
        if (args->is_object()) {
            auto it = args->find(p.key);
            if (it != args->end()) v = &*it;
        }
        std::any slot;
        if (auto reason = read_one(command, p, v, slot); !reason.ok()) return fail(arg_error(p.key, command, reason.error()));
        out.push_back(std::move(slot));
    }
    return {};
}

// A repeated name is a programming error, so it throws instead of replacing the earlier row or
// being dropped.
void Registry::add(std::string name, Def def) {
    if (defs_.count(name)) throw std::logic_error("command registered twice: " + name);
    defs_.emplace(std::move(name), std::move(def));
}

void Registry::add_sync(std::string name, std::vector<Param> params, SyncBody body) {
    add(std::move(name), Def{Mode::Sync, std::move(params), std::move(body), {}});
}

void Registry::add_async(std::string name, std::vector<Param> params, AsyncBody body) {
    add(std::move(name), Def{Mode::Async, std::move(params), {}, std::move(body)});
}

// Shares the body type of add_sync; only the mode sends it through run_task to the blocking pool,
// so its body must not rely on the event-loop thread.
void Registry::add_blocking(std::string name, std::vector<Param> params, SyncBody body) {
    add(std::move(name), Def{Mode::Blocking, std::move(params), std::move(body), {}});
}

std::vector<std::string> Registry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : defs_) out.push_back(name);
    // The hash map has no defined order, so sorting keeps the list the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

// The pointer stays valid when more commands are added, as an unordered_map does not move its
// elements on a rehash.
const std::vector<Param>* Registry::params(const std::string& name) const {
    auto it = defs_.find(name);
    return it == defs_.end() ? nullptr : &it->second.params;
}

std::optional<Mode> Registry::mode(const std::string& name) const {
    auto it = defs_.find(name);
    if (it == defs_.end()) return std::nullopt;
    return it->second.mode;
}

namespace {
asio::awaitable<void> run_task(const Registry::Def& def, Request req) {
    Call call{req.name, req.window, req.app, {}};
    if (auto err = Registry::read_args(req.name, def.params, req.args, call.args); !err.ok()) {
        answer(req, Outcome::error(err.error()));
        co_return;
    }
    Outcome out = Outcome::error("");
    try {
        if (def.mode == Mode::Blocking) {
            // Capturing def and call by reference works because this coroutine stays suspended,
            // with its frame alive, until the blocking work is done.
            out = co_await runtime::get().blocking([&def, &call] { return def.sync(call); });
        } else {
            // The async body receives its own Call, so it may move records out and keep the
            // arguments across its suspension points.
            out = co_await def.async(std::move(call));
        }
    } catch (const std::exception& e) {
        out = Outcome::error(e.what());
    }
    answer(req, std::move(out));
}
}  // namespace

std::string Registry::not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

// True means the request was taken, not that the command succeeded: bad arguments also return true
// and reach the caller through respond. On false nothing has been answered.
bool Registry::handle(Request req) const {
    auto it = defs_.find(req.name);
    if (it == defs_.end()) return false;
    const Def& def = it->second;

    if (def.mode == Mode::Sync) {
        Call call{req.name, req.window, req.app, {}};
        if (auto err = read_args(req.name, def.params, req.args, call.args); !err.ok()) {
            answer(req, Outcome::error(err.error()));
            return true;
        }
        Outcome out = Outcome::error("");
        try {
            out = def.sync(call);
        } catch (const std::exception& e) {
            out = Outcome::error(e.what());
        }
        answer(req, std::move(out));
        return true;
    }

    // Arguments are read inside the task too, which keeps large payloads off the calling thread.
    // Nobody waits for the detached task; its result leaves through respond.
    asio::co_spawn(runtime::get().executor(), run_task(def, std::move(req)), asio::detached);
    return true;
}

}  // namespace corvane::commands
