/*
 * Carries commands, events and replies between a document's scripts and the native side as JSON
 * text. page_script defines window.__CORVANE__, which sends requests as DOM events; relay_script
 * picks them up, posts them to the native handler and returns the answer as another DOM event. On
 * the native side parse_message turns the posted text into a Message, envelope builds the reply,
 * and event_script builds the script that pushes an event through the relay. Request ids tie the
 * two directions together: the page numbers its requests, and a reply must carry the number of the
 * request it answers.
 */
#include "shell/bridge.h"

#include "lib/util/json_reader.h"

namespace corvane::shell::bridge {

// The first line of the script makes it do nothing in frames, under other schemes or on a second
// run. Each request takes the next number from seq and parks its promise in pending; the reply
// with that id settles and removes it, and a reply with an unknown id is ignored. Events go to a
// copy of the handler set, so a handler may unsubscribe during delivery, and a handler's exception
// is rethrown from a timer so that the remaining handlers still run.
const std::string& page_script() {
    // listen stores the handler before it tells the shell, because held events may arrive as soon
    // as the shell knows. It resolves with the subscription id even if that message fails, so the
    // caller can still unlisten. For a bytes argument, invoke sends only a flag, not the data.
    static const std::string s = R"JS((() => {
  if (window.top !== window || location.protocol !== "corvane:" || window.__CORVANE__) return;
  const REQUEST = "corvane-bridge:request", REPLY = "corvane-bridge:reply", EVENT = "corvane-bridge:event";
  const pending = new Map();
  const listeners = new Map();
  let seq = 0;
  const send = (msg) => new Promise((resolve, reject) => {
    const id = ++seq;
    msg.id = id;
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent(REQUEST, { detail: JSON.stringify(msg) }));
  });
  window.addEventListener(REPLY, (e) => {
    if (typeof e.detail !== "string") return;
    const reply = JSON.parse(e.detail);
    const p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if (reply.ok) p.resolve(reply.value === undefined ? null : reply.value);
    else p.reject(reply.error);
  });
  window.addEventListener(EVENT, (e) => {
    if (typeof e.detail !== "string") return;
    const ev = JSON.parse(e.detail);
    const set = listeners.get(ev.event);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler({ event: ev.event, payload: ev.payload, source: ev.source }); }
      catch (err) { setTimeout(() => { throw err; }); }
    }
  });
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const subscriptions = new Map();
  let nextSubscription = 0;
  const unlisten = (id) => {
    const sub = subscriptions.get(id);
    if (!sub) return;
    subscriptions.delete(id);
    const set = listeners.get(sub.event);
    if (set) { set.delete(sub.handler); if (!set.size) listeners.delete(sub.event); }
  };
  const api = {
    invoke(cmd, args) {
      if (typeof cmd !== "string") return Promise.reject("command name must be a string");
      if (isBytes(args)) return send({ kind: "invoke", cmd, bytes: true });
      return send({ kind: "invoke", cmd, args: args === undefined ? {} : args });
    },
    // Resolves with a subscription id for unlisten(id).
    listen(event, handler) {
      if (typeof handler !== "function") return Promise.reject("handler must be a function");
      const id = ++nextSubscription;
      // Wrapped so the same function can be subscribed twice and dropped once.
      const wrapped = (ev) => handler(ev);
      subscriptions.set(id, { event, handler: wrapped });
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(wrapped);
      // The shell learns that this document listens, so events held for it
      // (a window opened with content) arrive now.
      return send({ kind: "listen", event }).then(() => id, () => id);
    },
    unlisten,
    // To every window, or to the window labelled `target`.
    emit(event, payload, target) {
      const msg = { kind: "emit", event, payload: payload === undefined ? null : payload };
      if (target !== undefined) msg.target = target;
      return send(msg);
    },
    assetUrl(path) {
      return "asset://localhost/" + encodeURIComponent(String(path));
    },
  };
  Object.defineProperty(window, "__CORVANE__", { value: Object.freeze(api), enumerable: false });
})();
)JS";
    return s;
}

// Spliced into a double-quoted JavaScript string in the relay script, so the text must not contain
// a double quote, a backslash or a line break.
constexpr const char* kToolPasswordRefusal = "PERMISSION_DENIED: 嵌入的工具不能访问保存的密码";

// Inside the script, refused returns the id of a message to turn down, or null to let it through.
// A successful native reply is passed on as text without being parsed. If the native call rejects,
// the relay makes up an error reply with the request's own id, since the page's promise would
// otherwise stay pending. The script stops early when the native handler is absent, and then
// __corvaneRelay is not defined either.
const std::string& relay_script() {
    static const std::string s = R"JS((() => {
  if (window.top !== window || location.protocol !== "corvane:" || location.host !== "localhost") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const deliver = (type, text) => window.dispatchEvent(new CustomEvent(type, { detail: text }));
  // Embedded tools are same-origin frames and can reach the page's bridge object. This world is
  // out of their reach, so it keeps the remembered password from them: it is read once per load
  // of the document (the boot does so before any frame exists) and never while a frame is in the
  // document; it is written or removed only while no frame has the focus.
  let passwordRead = false;
  const refused = (raw) => {
    // Only the password commands are refused. A text holding neither their common part nor an
    // escape cannot name one, and is not parsed a second time (save chunks are megabytes).
    if (!raw.includes("login_password") && !raw.includes("\\")) return null;
    let msg;
    try { msg = JSON.parse(raw); } catch (_) { return null; }
    if (!msg || msg.kind !== "invoke") return null;
    const framed = () => document.querySelector("iframe, frame, object, embed") !== null;
    const focused = () => { const a = document.activeElement; return !!a && /^(IFRAME|FRAME|OBJECT|EMBED)$/.test(a.tagName); };
    if (msg.cmd === "load_login_password") {
      if (passwordRead || framed()) return msg.id;
      passwordRead = true;
    } else if ((msg.cmd === "save_login_password" || msg.cmd === "delete_login_password") && focused()) {
      return msg.id;
    }
    return null;
  };
  window.addEventListener("corvane-bridge:request", (e) => {
    const raw = e.detail;
    if (typeof raw !== "string") return;
    const refusal = refused(raw);
    if (refusal !== null) {
      deliver("corvane-bridge:reply", JSON.stringify({ id: refusal, ok: false, error: ")JS" + std::string(kToolPasswordRefusal) + R"JS(" }));
      return;
    }
    handler.postMessage(raw)
      .then(
        (reply) => deliver("corvane-bridge:reply", reply),
        (err) => {
          let id = 0;
          try { id = JSON.parse(raw).id; } catch (_) {}
          deliver("corvane-bridge:reply", JSON.stringify({ id, ok: false, error: String(err && err.message || err) }));
        });
  });
  globalThis.__corvaneRelay = Object.freeze({ event: (text) => deliver("corvane-bridge:event", text) });
})();
)JS";
    return s;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A lead byte gives the length; continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot
    // start a sequence and give 0.
    std::size_t n = c >= 0xF0 ? (c <= 0xF4 ? 4 : 0) : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    // n is at least 2 here, so the second byte exists. Its tighter bounds reject overlong forms
    // (E0 80 80), surrogates (ED A0 80) and values above U+10FFFF (F4 90 80 80).
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0;
    return n;
}

// Copies runs that need no escape in one go; large replies (data URLs,
// documents) are mostly such runs. False on invalid UTF-8.
bool append_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t n = utf8_length(s, i);
            if (n == 0) return false;
            i += n;
            continue;
        }
        // Everything from run up to this byte is still uncopied and must go out before the escape.
        // For ab"c the run "ab" is copied, the escaped quote follows, run moves to 3, and the "c"
        // is copied after the loop.
        out.append(s.data() + run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
        run = ++i;
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
    return true;
}

// Objects are written in the value's own key order.
template <class J>
bool append_json(std::string& out, const J& v) {
    switch (v.type()) {
        case J::value_t::string:
            return append_string(out, v.template get_ref<const std::string&>());
        case J::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                if (!append_string(out, key)) return false;
                out.push_back(':');
                if (!append_json(out, item)) return false;
            }
            out.push_back('}');
            return true;
        }
        case J::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                if (!append_json(out, item)) return false;
            }
            out.push_back(']');
            return true;
        }
        default:
            // Numbers, booleans and null hold no text that could be invalid UTF-8, so the
            // library's own writer is enough.
            out += v.dump();
            return true;
    }
}

}  // namespace

std::string dump_json(const Json& v) {
    std::string out;
    // append_json stops at the first invalid UTF-8 and leaves half-written text, which is thrown
    // away here. The library then writes the whole value again, putting U+FFFD in place of the bad
    // bytes.
    if (append_json(out, v)) return out;
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json(const OrderedJson& v) {
    std::string out;
    if (append_json(out, v)) return out;
    return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<Message> parse_message(std::string_view text) {
    // Chunks of saves arrive here as megabytes of base64 inside the message.
    std::optional<Json> parsed = json_reader::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // A mutable reference lets args and payload be moved out below, which avoids copying
    // megabytes.
    Json& j = *parsed;
    Message m;
    auto id = j.find("id");
    // Without an integer id no reply could be matched to the request, so the message is rejected
    // before its kind is looked at.
    if (id == j.end() || !id->is_number_integer()) return std::nullopt;
    m.id = id->get<std::int64_t>();
    auto kind = j.find("kind");
    if (kind == j.end() || !kind->is_string()) return std::nullopt;
    // m.kind isn't set in this branch because a Message starts out as Invoke.
    if (*kind == "invoke") {
        auto cmd = j.find("cmd");
        if (cmd == j.end() || !cmd->is_string()) return std::nullopt;
        m.name = cmd->get<std::string>();
        auto bytes = j.find("bytes");
        // Missing args must stay distinct from a bytes call: the flag leaves args as nullopt,
        // while an invoke with neither gets an empty object.
        if (bytes != j.end() && *bytes == true) {
            m.args = std::nullopt;
        } else {
            auto args = j.find("args");
            m.args = args == j.end() ? Json::object() : std::move(*args);
        }
        return m;
    }
    if (*kind == "listen") {
        m.kind = Message::Kind::Listen;
        auto ev = j.find("event");
        if (ev == j.end() || !ev->is_string()) return std::nullopt;
        m.name = ev->get<std::string>();
        return m;
    }
    if (*kind == "emit") {
        m.kind = Message::Kind::Emit;
        auto ev = j.find("event");
        if (ev == j.end() || !ev->is_string()) return std::nullopt;
        m.name = ev->get<std::string>();
        auto payload = j.find("payload");
        m.payload = payload == j.end() ? Json(nullptr) : std::move(*payload);
        auto target = j.find("target");
        if (target != j.end()) {
            // Only a missing target means every window. One that is present but not a string, null
            // included, voids the message instead of widening it to a broadcast.
            if (!target->is_string()) return std::nullopt;
            m.target = target->get<std::string>();
        }
        return m;
    }
    return std::nullopt;
}

std::string envelope(std::int64_t id, const Outcome& outcome) {
    std::string out = "{\"id\":" + std::to_string(id);
    const OrderedJson& value = outcome.ordered();
    // Only a size hint, meant for large string values; the 64 leaves room for the fixed parts, and
    // escapes can still make the buffer grow.
    out.reserve(64 + (outcome.ok() && value.is_string() ? value.get_ref<const std::string&>().size()
                                                        : outcome.error_text().size()));
    if (outcome.ok()) {
        out += ",\"ok\":true,\"value\":";
        out += dump_json(value);
    } else {
        out += ",\"ok\":false,\"error\":";
        // Wrapping the text in a Json string gets its quotes and line breaks escaped, so it cannot
        // break the envelope.
        out += dump_json(Json(outcome.error_text()));
    }
    out += '}';
    return out;
}

std::string event_script(const std::string& event, const Json& payload, const std::string& source) {
    Json ev = {{"event", event}, {"payload", payload}, {"source", source}};
    // Dumped twice on purpose: the inner call produces the event's JSON text, and the outer one
    // turns that text into a quoted string literal for the script. The page's own JSON.parse then
    // undoes the inner layer. Where the relay isn't installed, the guard makes the script do
    // nothing and the event is dropped.
    return "globalThis.__corvaneRelay && __corvaneRelay.event(" + dump_json(Json(dump_json(ev))) + ");";
}

}  // namespace corvane::shell::bridge
