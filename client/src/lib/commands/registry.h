#pragma once

// The command table and dispatcher between the web documents and the native
// core. Each feature module adds its rows in its own register_commands(); the
// parameters are declared in the row and read here, never by hand in bodies.

#include "lib/commands/outcome.h"
#include "lib/util/json_fields.h"
#include "lib/util/result.h"

#include <asio/awaitable.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::shell {
class Shell;
}

namespace corvane::commands {

// Path kinds read as text and refuse a NUL byte: the file would be opened by the
// name up to it, while every check ran on the whole text.
// ValueRecord: a record read from whatever value the page sends (a map, or a list of its fields).
enum class Kind {
    Text, OptText, Bool, TextList, OptCount, JsonValue, OptJson, List, Record, Path, OptPath, PathList, ValueRecord
};

using RecordDecoder = std::function<std::any(const Json&)>;

struct Param {
    std::string key;
    Kind kind;
    RecordDecoder decode;  // the record kinds only
};

inline Param text(std::string key) { return {std::move(key), Kind::Text, {}}; }
inline Param opt_text(std::string key) { return {std::move(key), Kind::OptText, {}}; }
inline Param boolean(std::string key) { return {std::move(key), Kind::Bool, {}}; }
inline Param text_list(std::string key) { return {std::move(key), Kind::TextList, {}}; }
inline Param opt_count(std::string key) { return {std::move(key), Kind::OptCount, {}}; }
inline Param json(std::string key) { return {std::move(key), Kind::JsonValue, {}}; }
inline Param opt_json(std::string key) { return {std::move(key), Kind::OptJson, {}}; }
inline Param list(std::string key) { return {std::move(key), Kind::List, {}}; }
// Read with text(), opt_text() and texts() like the text kinds.
inline Param path(std::string key) { return {std::move(key), Kind::Path, {}}; }
inline Param opt_path(std::string key) { return {std::move(key), Kind::OptPath, {}}; }
inline Param path_list(std::string key) { return {std::move(key), Kind::PathList, {}}; }

// The argument-error reason of a path holding a NUL byte.
inline constexpr const char* kNulInPath = "invalid value: a path must not contain a NUL byte";

// A record argument: `decode` turns the JSON object into R or throws
// json_fields::DecodeError (lib/util/json_fields.h) with a reason text.
template <class R>
Param record(std::string key, R (*decode)(const Json&)) {
    return {std::move(key), Kind::Record, [decode](const Json& j) -> std::any { return decode(j); }};
}

// A record argument that `read` takes from any value, null included; its error is the reason text.
template <class R>
Param record(std::string key, Result<R> (*read)(const Json&)) {
    return {std::move(key), Kind::ValueRecord, [read](const Json& j) -> std::any {
                auto r = read(j);
                if (!r) throw json_fields::DecodeError(r.error());
                return std::move(r).value();
            }};
}

// One call as the body sees it: the arguments in the order of the row.
struct Call {
    std::string command;
    std::string window;          // label of the calling window
    shell::Shell* app = nullptr; // application handle of the caller
    std::vector<std::any> args;

    const std::string& text(std::size_t i) const { return std::any_cast<const std::string&>(args.at(i)); }
    const std::optional<std::string>& opt_text(std::size_t i) const {
        return std::any_cast<const std::optional<std::string>&>(args.at(i));
    }
    bool boolean(std::size_t i) const { return std::any_cast<bool>(args.at(i)); }
    const std::vector<std::string>& texts(std::size_t i) const {
        return std::any_cast<const std::vector<std::string>&>(args.at(i));
    }
    std::optional<std::uint64_t> opt_count(std::size_t i) const {
        return std::any_cast<std::optional<std::uint64_t>>(args.at(i));
    }
    const Json& json(std::size_t i) const { return std::any_cast<const Json&>(args.at(i)); }
    const std::optional<Json>& opt_json(std::size_t i) const {
        return std::any_cast<const std::optional<Json>&>(args.at(i));
    }
    template <class R>
    const R& record(std::size_t i) const { return std::any_cast<const R&>(args.at(i)); }
    // A body that owns its call may move the record out.
    template <class R>
    R& record(std::size_t i) { return std::any_cast<R&>(args.at(i)); }
};

enum class Mode { Sync, Async, Blocking };

using SyncBody = std::function<Outcome(Call&)>;
using AsyncBody = std::function<asio::awaitable<Outcome>(Call)>;

// A request as the shell hands it over. `args` is nullopt when the call used
// a bytes payload instead of a JSON object. `respond` is called exactly once,
// from whatever thread finishes; the shell marshals it to the event loop.
struct Request {
    std::string name;
    std::optional<Json> args;
    std::string window;
    shell::Shell* app = nullptr;
    std::function<void(Outcome)> respond;
};

class Registry {
public:
    // Runs on the event-loop thread inside the handler.
    void add_sync(std::string name, std::vector<Param> params, SyncBody body);
    // Runs as a task on the asynchronous runtime.
    void add_async(std::string name, std::vector<Param> params, AsyncBody body);
    // An async command whose body is plain blocking work on the blocking pool.
    void add_blocking(std::string name, std::vector<Param> params, SyncBody body);

    bool contains(const std::string& name) const { return defs_.count(name) != 0; }
    std::vector<std::string> names() const;
    std::optional<Mode> mode(const std::string& name) const;
    const std::vector<Param>* params(const std::string& name) const;

    // Returns false when no command has this exact name (the caller then rejects
    // with not_found_text); otherwise the request is answered exactly once.
    bool handle(Request req) const;

    static std::string not_found_text(const std::string& name);

    // Reads the parameters; on failure returns the argument error text. Texts
    // are moved out of `args`.
    static Done<> read_args(const std::string& command, const std::vector<Param>& params,
                                                std::optional<Json>& args, std::vector<std::any>& out);

    struct Def {
        Mode mode;
        std::vector<Param> params;
        SyncBody sync;
        AsyncBody async;
    };
private:
    void add(std::string name, Def def);
    std::unordered_map<std::string, Def> defs_;
};

// The application's table with every module's rows.
Registry& application_registry();

}  // namespace corvane::commands
