#pragma once

// The page side of the command bridge and the wire format between it and the
// shell. The page-world API (window.__CORVANE__) talks by DOM events to a relay
// in an isolated script world, which alone can reach the native message
// handler; the relay runs only in top-level documents of the app scheme, so
// embedded frames and foreign pages never reach native commands.

#include "lib/commands/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell::bridge {

inline constexpr const char* kWorld = "corvane-bridge";
inline constexpr const char* kHandler = "corvane";


// Injected at document start into top-level app documents, page world.
const std::string& page_script();
// Injected at document start into top-level app documents, isolated world.
const std::string& relay_script();

struct Message {
    enum class Kind { Invoke, Emit, Listen } kind = Kind::Invoke;
    std::int64_t id = 0;
    std::string name;                 // command name, or event name (emit, listen)
    std::optional<Json> args;         // nullopt: the call used a bytes payload
    Json payload;                     // emit only
    std::optional<std::string> target;  // emit only: one window, else all
};

// Parses what the relay posted; nullopt for anything malformed.
std::optional<Message> parse_message(std::string_view text);

// The reply envelope: {"id":N,"ok":true,"value":V} or {"id":N,"ok":false,"error":"text"}.
// The page resolves with V or rejects with the bare error text.
std::string envelope(std::int64_t id, const Outcome& outcome);

// Script, evaluated in the isolated world, that delivers one event to the page.
std::string event_script(const std::string& event, const Json& payload, const std::string& source);

// JSON text that never throws on invalid UTF-8 (file names, foreign bytes).
std::string dump_json(const Json& v);
std::string dump_json(const OrderedJson& v);  // keys in the value's own order

}  // namespace corvane::shell::bridge
