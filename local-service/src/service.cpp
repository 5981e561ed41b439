/*
 * Serves a small client API over HTTP: sign-in, renewable sessions, registration, account and
 * model queries, and optional control routes that script replies and inspect state. A request
 * first meets pre_route, which logs it and may delay it or answer it from a queued script;
 * otherwise it goes on to its route. Session routes call authorize first, which checks the signed
 * token and, for sessions bound to a key, a signed proof. Accounts, sessions, scripts and the log
 * are held in memory under m_; authorize takes that lock itself, so handlers lock only after it
 * has returned. The port must be set before requests are served, since replies contain addresses
 * built from it.
 */
#include "service.h"

#include <sodium.h>

#include <cstring>
#include <ctime>
#include <thread>

namespace local_service {

namespace {

// parse_pem_public_key requires a decoded key to start with exactly these bytes and takes what
// follows as the raw key.
constexpr unsigned char kSpkiPrefix[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// Splits the time into whole seconds and a millisecond rest: 1500 ms after the epoch becomes
// 1970-01-01T00:00:01.500Z. gmtime_r fills a local struct, so handler threads do not share a
// static buffer.
std::string rfc3339(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::int64_t unix_seconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Splits at every dot and does not stop at three, so callers must check that the size is 3. An
// empty string gives one empty part, which is how a missing DPoP header later fails as "format".
std::vector<std::string> split3(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Bad base64url, bad JSON and JSON that is not an object all give nullopt, so a caller holding a
// value can look up keys in it. The false argument makes the parser return a discarded value
// instead of throwing.
std::optional<Json> json_part(const std::string& part) {
    auto bytes = b64url_decode(part);
    if (!bytes) return std::nullopt;
    Json j = Json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    reply(res, status, Json{{"success", false}, {"code", code}, {"message", message}});
}

std::optional<std::array<unsigned char, 32>> parse_pem_public_key(const std::string& pem) {
    const std::string begin = "-----BEGIN PUBLIC KEY-----";
    const std::string end = "-----END PUBLIC KEY-----";
    auto b = pem.find(begin);
    auto e = pem.find(end);
    if (b == std::string::npos || e == std::string::npos || e < b) return std::nullopt;
    std::string body;
    // The decoder below is given no characters to ignore, so line breaks have to be removed first.
    // Any other stray character, such as a space, makes the key invalid.
    for (char c : pem.substr(b + begin.size(), e - b - begin.size())) {
        if (c != '\n' && c != '\r') body += c;
    }
    unsigned char der[64];
    size_t len = 0;
    // With no end pointer, the decoder itself fails on trailing characters, and it also fails
    // rather than write past der. The accepted length is 12 prefix bytes plus a 32-byte key, 44 in
    // all.
    if (sodium_base642bin(der, sizeof der, body.data(), body.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != 44 || std::memcmp(der, kSpkiPrefix, 12) != 0) {
        return std::nullopt;
    }
    std::array<unsigned char, 32> pk{};
    std::memcpy(pk.data(), der + 12, 32);
    return pk;
}

// Malformed JSON becomes a null value, for which str() returns an empty string on any key, so
// handlers treat a broken body like one with missing fields.
Json parse_body(const httplib::Request& req) {
    Json j = Json::parse(req.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

// A missing key, a value of another type and a non-object all read as an empty string. A password
// sent as the number 123 is therefore the same as no password.
std::string str(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string b64url(const void* data, std::size_t len) {
    // The length from libsodium includes the terminating zero, so the string starts one too long
    // and is cut below. For 12 bytes it is 17, and 16 characters remain.
    std::string out(sodium_base64_encoded_len(len, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), len,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> b64url_decode(const std::string& text) {
    // The extra 3 bytes cover a last group of fewer than four characters: 6 characters reserve 1 *
    // 3 + 3 = 6 bytes and decode to 4.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character and can still report
    // success. Comparing end with the end of the text turns such partial decoding into a failure,
    // so "abcd=" is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// libsodium has to be started before the key pair is made; it returns 1 when already started, so
// only a negative result is an error. The pair is new for each Service, so tokens issued by an
// earlier one no longer verify. The demo account is the one account present at the start.
Service::Service(Options opts) : opts_(std::move(opts)) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    crypto_sign_keypair(service_pk_.data(), service_sk_.data());
    accounts_[opts_.user] = Account{"42", opts_.user, opts_.user + "@example.invalid", opts_.password, false};
}

std::string Service::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Service::install(httplib::Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return pre_route(req, res);
    });
    // httplib runs the pre-routing handler before it reads the body, so the log entry made there
    // still lacks it. This handler runs once the response is ready, finds the entry through the
    // address of the same request object and adds the body. A request whose entry was dropped by a
    // reset is not found and is skipped.
    server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lk(m_);
        auto it = pending_log_.find(&req);
        if (it == pending_log_.end()) return;
        if (it->second < log_.size() && !req.body.empty()) {
            Json body = Json::parse(req.body, nullptr, false);
            log_[it->second]["body"] = body.is_discarded() ? Json(req.body) : body;
        }
        pending_log_.erase(it);
    });
    client_routes(server);
    if (opts_.control) control_routes(server);
    register_gateway_chat(server, *this);  // ahead of the generic chat route, which it replaces
    register_gateway(server, *this);
    register_gateway_video(server, *this);
    register_assets_relay(server, *this);
}

// Builds header.claims.signature in base64url. The lifetime is a fixed 300 seconds, whatever the
// lease: with a 90-second lease that is not renewed, authorize refuses the token after 90 seconds
// although exp is later. The random jti makes two tokens of the same second differ.
std::string Service::issue_token(const Session& s, Clock::time_point now) {
    const auto iat = unix_seconds(now);
    const std::string header = Json{{"alg", "EdDSA"}, {"typ", "JWT"}}.dump();
    unsigned char nonce[12];
    randombytes_buf(nonce, sizeof nonce);
    const std::string claims = Json{{"aud", opts_.audience}, {"exp", iat + 300}, {"iat", iat},
                                    {"jti", b64url(nonce, sizeof nonce)}, {"sid", s.id}, {"sub", s.user_id}}
                                   .dump();
    // The signature covers the encoded text, not the JSON, so authorize can verify the received
    // characters without rebuilding them.
    std::string input = b64url(header.data(), header.size()) + "." + b64url(claims.data(), claims.size());
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                         service_sk_.data());
    return input + "." + b64url(sig, sizeof sig);
}

Json Service::session_times(const Session& s, Clock::time_point now) {
    return Json{{"serverTime", rfc3339(now)}, {"leaseExpiresAt", rfc3339(s.lease_end)}};
}

// Returns a copy of the session, or fills res with the refusal and returns nullopt, in which case
// the caller just returns. The checks run from token to session, account, expiry and proof, and
// the first failure decides the code sent. Because the result is a copy, a handler that wants to
// change the session must look it up again by id under the lock.
std::optional<Session> Service::authorize(const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) {
        refuse(res, 401, "UNAUTHORIZED", "缺少访问令牌");
        return std::nullopt;
    }
    const auto now = Clock::now();
    const auto token = split3(auth.substr(7));
    std::optional<Json> claims;
    if (token.size() == 3) {
        auto sig = b64url_decode(token[2]);
        const std::string input = token[0] + "." + token[1];
        // The size is tested first because verification reads exactly 64 bytes. Claims are parsed
        // only once the signature holds, so an empty claims value stands for every kind of bad
        // token. The token's own header is covered by the signature but its fields are not
        // consulted.
        if (sig && sig->size() == 64 &&
            crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                        reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                                        service_pk_.data()) == 0) {
            claims = json_part(token[1]);
        }
    }
    if (!claims || str(*claims, "aud") != opts_.audience) {
        refuse(res, 401, "SESSION_EXPIRED", "访问令牌无效");
        return std::nullopt;
    }
    // Held until return, since the session reference, the account scan and seen_jti_ are all used
    // below.
    std::lock_guard lk(m_);
    auto it = sessions_.find(str(*claims, "sid"));
    if (it == sessions_.end()) {
        refuse(res, 401, "SESSION_EXPIRED", "会话不存在");
        return std::nullopt;
    }
    Session& s = it->second;
    if (s.revoked || s.released) {
        refuse(res, 401, "SESSION_REVOKED", "会话已被撤销");
        return std::nullopt;
    }
    // Accounts are keyed by user name while a session stores the account id, hence the scan.
    // Checking here makes a disabled account lose its running sessions too, not just new sign-ins.
    for (auto& [_, acct] : accounts_) {
        if (acct.id == s.user_id && acct.disabled) {
            refuse(res, 403, "ACCOUNT_DISABLED", "账号已被停用");
            return std::nullopt;
        }
    }
    const auto exp = claims->value("exp", std::int64_t{0});
    // Both limits must lie in the future; a lease that ends exactly now has already expired. A
    // missing exp reads as 0 and is refused as well.
    if (s.lease_end <= now || exp <= unix_seconds(now)) {
        refuse(res, 401, "SESSION_EXPIRED", "会话已过期");
        return std::nullopt;
    }
    // A session opened without an installation key has nothing to check a proof against, so it
    // passes on the token alone and a DPoP header is ignored.
    if (!s.key_bound) return s;
    // The proof: signed by the installation key registered at sign-in, for
    // this method and path, recent, and never seen before.
    const auto proof = split3(req.get_header_value("DPoP"));
    auto bad_proof = [&](const char* why) {
        refuse(res, 401, "SESSION_PROOF_INVALID", std::string("DPoP 证明无效: ") + why);
        return std::nullopt;
    };
    if (proof.size() != 3) return bad_proof("format");
    auto ph = json_part(proof[0]);
    auto pc = json_part(proof[1]);
    auto psig = b64url_decode(proof[2]);
    if (!ph || !pc || !psig || psig->size() != 64) return bad_proof("format");
    if (str(*ph, "alg") != "EdDSA" || str(*ph, "typ") != "dpop+jwt") return bad_proof("header");
    const std::string pinput = proof[0] + "." + proof[1];
    // The key is the one stored with the session, so a key carried in the proof's own header has
    // no effect.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(psig->data()),
                                    reinterpret_cast<const unsigned char*>(pinput.data()), pinput.size(),
                                    s.public_key.data()) != 0) {
        return bad_proof("signature");
    }
    // Without a question mark, find returns npos and substr keeps the whole target. For
    // "/api/client/models?type=image" the client must have signed "/api/client/models": htu is
    // compared with the path alone, without scheme or host.
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (str(*pc, "htm") != req.method) return bad_proof("htm");
    if (str(*pc, "htu") != path) return bad_proof("htu");
    auto iat = pc->find("iat");
    if (iat == pc->end() || !iat->is_number_integer()) return bad_proof("iat");
    const auto skew = iat->get<std::int64_t>() - unix_seconds(now);
    // The limit is inclusive in both directions: with a window of 60, a proof 60 seconds early or
    // late passes and one 61 seconds off fails.
    if (skew > opts_.iat_window_seconds || -skew > opts_.iat_window_seconds) return bad_proof("iat");
    const std::string jti = str(*pc, "jti");
    if (jti.empty()) return bad_proof("jti");
    // A jti must be remembered as long as its proof could still pass. With a window of 60, a proof
    // dated 60 seconds ahead stays valid for 120 seconds, and its jti is kept for 130. erase
    // returns the next iterator, which keeps the loop valid.
    for (auto j = seen_jti_.begin(); j != seen_jti_.end();) {
        j = now - j->second > std::chrono::seconds(2 * opts_.iat_window_seconds + 10) ? seen_jti_.erase(j) : std::next(j);
    }
    // emplace inserts nothing when the jti is already there, and that marks a replay. This comes
    // last so that a proof refused for another reason does not use up its jti.
    if (!seen_jti_.emplace(jti, now).second) return bad_proof("jti replay");
    return s;
}

// Unhandled lets httplib go on to the normal routes, while Handled sends res as filled here.
// Control requests leave at once, so they are not logged and no script can block the calls that
// release or reset one.
httplib::Server::HandlerResponse Service::pre_route(const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/__control/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    std::optional<Script> script;
    {
        std::lock_guard lk(m_);
        Json entry{{"method", req.method},
                   {"path", req.path},
                   {"target", req.target},
                   {"arrivedMs", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
                                     .count()},
                   {"hasAuthorization", req.has_header("Authorization")},
                   {"dpop", req.get_header_value("DPoP")},
                   {"contentType", req.get_header_value("Content-Type")}};
        Json query = Json::object();
        // For a repeated query parameter the last value wins.
        for (const auto& [k, v] : req.params) query[k] = v;
        entry["query"] = query;
        Json body = Json::parse(req.body, nullptr, false);
        entry["body"] = body.is_discarded() ? Json(req.body) : body;
        if (req.has_header("Authorization")) {
            // A fingerprint, never the token itself.
            const std::string a = req.get_header_value("Authorization");
            unsigned char h[32];
            crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(a.data()), a.size());
            // 8 of the 32 hash bytes, 11 characters as text, are enough to see whether two
            // requests carried the same header.
            entry["authorizationSha256"] = b64url(h, 8);
        }
        // The size before the push is the index the new entry is about to get; the post-routing
        // handler uses it to find the entry.
        pending_log_[&req] = log_.size();
        log_.push_back(std::move(entry));
        auto it = scripts_.find(req.path);
        if (it != scripts_.end()) {
            auto& q = it->second;
            for (auto s = q.begin(); s != q.end(); ++s) {
                // The first script in the queue that fits is used; one without a method fits any
                // request to the path.
                if (s->method && *s->method != req.method) continue;
                script = *s;
                // A script with times 2 answers two requests and is then removed; with times 0 it
                // stays until a reset. The copy above is needed because erase destroys the
                // original, and the loop must end right after it since s is no longer valid.
                if (s->times > 0 && --s->times == 0) q.erase(s);
                break;
            }
        }
    }
    // The lock is released by now. The waits below must run without it, or one delayed request
    // would stall every handler that needs m_.
    if (!script) return httplib::Server::HandlerResponse::Unhandled;
    // Sleeps in slices of 5 ms so that a long delay ends soon after stopping_ is set.
    auto wait = [this](std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    wait(std::chrono::milliseconds(script->delay_ms));
    // Hanging only postpones: after 60 seconds the request continues with the rest of its script.
    if (script->hang) wait(std::chrono::seconds(60));
    if (!script->hold.empty()) {
        // A reset empties released_holds_, so a held request could not learn of it from the set.
        // It remembers the reset count instead and goes on when that changes.
        std::uint64_t resets = 0;
        {
            std::lock_guard lk(m_);
            resets = resets_;
        }
        const auto let_go = [&] {
            std::lock_guard lk(m_);
            return resets_ != resets || released_holds_.count(script->hold) != 0;
        };
        while (!stopping_ && !let_go()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A script without a status only slows the request down; the real route then answers it.
    if (!script->status) return httplib::Server::HandlerResponse::Unhandled;
    res.status = *script->status;
    for (const auto& [k, v] : script->headers) res.set_header(k, v);
    std::string body = script->body;
    if (script->size) {
        // An empty body would never grow in the loop below, so a space stands in for it. Repeating
        // and cutting turns "abc" with size 7 into "abcabca".
        if (body.empty()) body = " ";
        std::string out;
        while (out.size() < *script->size) out += body;
        out.resize(*script->size);
        body = std::move(out);
    }
    if (script->chunks > 0) {
        const int chunks = script->chunks;
        const int interval = script->chunk_interval_ms;
        // httplib keeps the provider in a copyable function object and calls it repeatedly, so the
        // count lives behind a shared pointer that all copies see.
        auto sent = std::make_shared<int>(0);
        // Each chunk carries the whole body: "ab" with 3 chunks arrives as "ababab". The interval
        // is waited between chunks and not before the first, so 3 chunks at 100 ms take about 200
        // ms.
        res.set_chunked_content_provider(
            script->content_type, [this, body, chunks, interval, sent, wait](size_t, httplib::DataSink& sink) {
                if (*sent >= chunks || stopping_) {
                    sink.done();
                    return true;
                }
                if (*sent > 0) wait(std::chrono::milliseconds(interval));
                ++*sent;
                // A failed write returns false, which makes httplib stop calling the provider.
                return sink.write(body.data(), body.size());
            });
    } else {
        res.set_content(body, script->content_type);
    }
    return httplib::Server::HandlerResponse::Handled;
}

void Service::client_routes(httplib::Server& s) {
    // The latency probe of a plain browser: any body will do, the round trip is the figure.
    s.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        reply(res, 200, Json{{"success", true}, {"status", "ok"}});
    });

    s.Get("/api/client/public-ip", [](const httplib::Request& req, httplib::Response& res) {
        reply(res, 200, Json{{"success", true}, {"data", {{"ip", req.remote_addr}}}});
    });

    s.Post("/api/client/login", [this](const httplib::Request& req, httplib::Response& res) {
        const Json body = parse_body(req);
        const std::string username = str(body, "username");
        const std::string password = str(body, "password");
        // No key at all is the browser's sign-in; a key that does not parse is refused.
        const std::string pem = str(body, "installationPublicKey");
        const bool browser = pem.empty();
        auto pk = browser ? std::nullopt : parse_pem_public_key(pem);
        const auto now = Clock::now();
        std::lock_guard lk(m_);
        auto acct = accounts_.find(username);
        // An unknown name and a wrong password get the same reply, and the disabled state and the
        // key are looked at only after the password matched.
        if (acct == accounts_.end() || acct->second.password != password) {
            return reply(res, 401, Json{{"success", false}, {"message", "账号或密码错误"}});
        }
        if (acct->second.disabled) return refuse(res, 403, "ACCOUNT_DISABLED", "账号已被停用");
        if (!browser && !pk) return reply(res, 400, Json{{"success", false}, {"message", "安装公钥无效"}});
        Session sess;
        sess.id = "sess-" + std::to_string(next_id_++);
        sess.user_id = acct->second.id;
        // This flag decides whether authorize will later demand a proof for the session.
        sess.key_bound = !browser;
        if (pk) sess.public_key = *pk;
        // The lease is capped at 300 seconds: an option of 600 gives 300, one of 120 gives 120.
        sess.lease_end = now + std::chrono::seconds(std::min(opts_.lease_seconds, 300));
        sessions_[sess.id] = sess;
        Json session = session_times(sess, now);
        session["id"] = sess.id;
        session["accessToken"] = issue_token(sess, now);
        session["gatewayBaseUrl"] = origin() + "/gateway/newapi";
        session["onlineDevices"] = 1;
        session["maxConcurrentDevices"] = 2;
        session["heartbeatIntervalSeconds"] = 60;
        session["offlineAfterSeconds"] = 180;
        // Ids are stored as text but sent as a number here. The conversion works because ids are
        // made only from digits, "42" or 1000 plus the counter.
        Json user{{"id", std::stoll(acct->second.id)}, {"username", username}, {"email", acct->second.email}};
        reply(res, 200, Json{{"success", true}, {"message", "登录成功"}, {"data", {{"user", user}, {"session", session}}}});
    });

    // Renews the lease and hands out a fresh token. An expired session cannot be revived, since
    // authorize refuses it first.
    s.Post("/api/client/sessions/heartbeat", [this](const httplib::Request& req, httplib::Response& res) {
        auto sess = authorize(req, res);
        if (!sess) return;
        const auto now = Clock::now();
        std::lock_guard lk(m_);
        // authorize returned a copy, so the stored session is fetched again for the change to
        // last.
        Session& st = sessions_[sess->id];
        st.lease_end = now + std::chrono::seconds(std::min(opts_.lease_seconds, 300));
        ++st.renewals;
        Json data = session_times(st, now);
        // The previous token is not withdrawn; it remains acceptable until its own exp while the
        // session is alive.
        data["accessToken"] = issue_token(st, now);
        data["sessionId"] = st.id;
        data["onlineDevices"] = 1;
        data["maxConcurrentDevices"] = 2;
        reply(res, 200, Json{{"success", true}, {"data", data}});
    });

    s.Post("/api/client/sessions/logout", [this](const httplib::Request& req, httplib::Response& res) {
        auto sess = authorize(req, res);
        if (!sess) return;
        std::lock_guard lk(m_);
        // The session is marked, not erased, so later use of its token is answered with
        // SESSION_REVOKED and the control listing still shows it.
        sessions_[sess->id].released = true;
        reply(res, 200, Json{{"success", true}, {"data", {{"released", true}}}});
    });

    // Needs no session. The app id, platform and version are echoed from the query, as empty
    // strings when absent.
    s.Get("/api/client/config", [this](const httplib::Request& req, httplib::Response& res) {
        // The main document hands the gateway address of the configuration to its image calls.
        Json config{{"appId", req.get_param_value("app_id")},
                    {"newApiBaseUrl", origin() + "/gateway/newapi"},
                    {"platform", req.get_param_value("platform")},
                    {"version", req.get_param_value("version")},
                    {"minVersion", "1.0.0"},
                    {"notice", {{"enabled", true}, {"title", "本地服务"}, {"content", "这是本地演示服务。"}}},
                    {"update", {{"latestVersion", "1.0.0"}, {"releaseNotes", ""}, {"downloadUrl", ""}, {"force", false}}}};
        reply(res, 200, Json{{"success", true}, {"data", {{"config", config}}}});
    });

    // Only tests the code without using it up; registration checks it again by itself.
    s.Post("/api/client/invitations/validate", [this](const httplib::Request& req, httplib::Response& res) {
        const Json body = parse_body(req);
        if (str(body, "inviteCode") != opts_.invite_code) {
            return reply(res, 400, Json{{"success", false}, {"message", "邀请码无效或已失效"}});
        }
        reply(res, 200, Json{{"success", true}, {"data", {{"valid", true}}}});
    });

    // Creates the account but no session, so the client still has to sign in. An empty email is
    // accepted, an empty name or password is not.
    s.Post("/api/client/register", [this](const httplib::Request& req, httplib::Response& res) {
        const Json body = parse_body(req);
        if (str(body, "inviteCode") != opts_.invite_code) {
            return reply(res, 400, Json{{"success", false}, {"message", "邀请码无效或已失效"}});
        }
        const std::string username = str(body, "username");
        if (username.empty() || str(body, "password").empty()) {
            return reply(res, 400, Json{{"success", false}, {"message", "账号和密码不能为空"}});
        }
        if (str(body, "password") != str(body, "confirmPassword")) {
            return reply(res, 400, Json{{"success", false}, {"message", "两次输入的密码不一致"}});
        }
        std::lock_guard lk(m_);
        // The lookup and the insertion share one lock, so of two simultaneous registrations of a
        // name only one succeeds. The id comes from the counter that also numbers sessions: a
        // counter of 5 gives "1005".
        if (accounts_.count(username)) return reply(res, 409, Json{{"success", false}, {"message", "用户名已存在"}});
        Account a{std::to_string(1000 + next_id_++), username, str(body, "email"), str(body, "password"), false};
        accounts_[username] = a;
        reply(res, 200, Json{{"success", true},
                             {"message", "注册成功"},
                             {"data", {{"user", {{"id", std::stoll(a.id)}, {"username", a.username}, {"email", a.email}}}}}});
    });

    s.Get("/api/client/status", [this](const httplib::Request& req, httplib::Response& res) {
        auto sess = authorize(req, res);
        if (!sess) return;
        std::lock_guard lk(m_);
        std::string username;
        // The session knows only the account id, so the name is found by scanning. The balance,
        // plan and device figures in the reply are fixed.
        for (auto& [name, a] : accounts_)
            if (a.id == sess->user_id) username = name;
        reply(res, 200, Json{{"success", true},
                             {"data",
                              {{"account",
                                {{"userId", sess->user_id},
                                 {"username", username},
                                 {"balance", 100.0},
                                 {"plan", "demo"},
                                 {"onlineDevices", 1},
                                 {"maxConcurrentDevices", 2}}}}}});
    });

    // An empty type or "all" returns the whole list, "image" returns two models, and an unknown
    // type gives an empty list with success still true.
    s.Get("/api/client/models", [this](const httplib::Request& req, httplib::Response& res) {
        auto sess = authorize(req, res);
        if (!sess) return;
        const std::string type = req.get_param_value("type");
        Json models = Json::array();
        const Json all = Json::array({{{"id", "gpt-image-1"}, {"type", "image"}},
                                      {{"id", "gemini-2.5-flash-image"}, {"type", "image"}},
                                      {{"id", "gpt-4o-mini"}, {"type", "text"}},
                                      {{"id", "seedance-1-0-pro"}, {"type", "video"}}});
        for (const auto& m : all)
            if (type == "all" || type.empty() || m["type"] == type) models.push_back(m);
        reply(res, 200, Json{{"success", true}, {"data", {{"type", type}, {"models", models}}}});
    });
}

void Service::control_routes(httplib::Server& s) {
    // Queues a script for one exact path, without the query string; several for the same path are
    // used in the order they were added. By default a script serves one request.
    s.Post("/__control/script", [this](const httplib::Request& req, httplib::Response& res) {
        const Json j = parse_body(req);
        if (!j.is_object() || !j.contains("path")) return reply(res, 400, Json{{"error", "path required"}});
        Script sc;
        if (j.contains("method")) sc.method = j["method"].get<std::string>();
        if (j.contains("status")) sc.status = j["status"].get<int>();
        if (j.contains("headers"))
            for (auto& [k, v] : j["headers"].items()) sc.headers[k] = v.get<std::string>();
        // A string body is sent as it is; any other JSON value is sent as its serialized text.
        if (j.contains("body")) sc.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
        sc.content_type = j.value("contentType", sc.content_type);
        sc.delay_ms = j.value("delayMs", 0);
        sc.hang = j.value("hang", false);
        sc.hold = j.value("hold", std::string());
        if (j.contains("size")) sc.size = j["size"].get<std::size_t>();
        sc.chunks = j.value("chunks", 0);
        sc.chunk_interval_ms = j.value("chunkIntervalMs", 0);
        sc.times = j.value("times", 1);
        std::lock_guard lk(m_);
        scripts_[j["path"].get<std::string>()].push_back(std::move(sc));
        reply(res, 200, Json{{"ok", true}});
    });
    // {hold}: lets the requests held under that name (and later ones) go on.
    s.Post("/__control/release", [this](const httplib::Request& req, httplib::Response& res) {
        const Json j = parse_body(req);
        if (!j.is_object() || !j.contains("hold")) return reply(res, 400, Json{{"error", "hold required"}});
        std::lock_guard lk(m_);
        released_holds_.insert(j["hold"].get<std::string>());
        reply(res, 200, Json{{"ok", true}});
    });
    // Drops scripts, holds and the log, but leaves accounts, sessions and remembered proof ids as
    // they are. pending_log_ must go together with log_: a request still in progress would
    // otherwise write its body into whatever new entry took its old index.
    s.Post("/__control/reset", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lk(m_);
        scripts_.clear();
        released_holds_.clear();
        ++resets_;
        log_ = Json::array();
        pending_log_.clear();
        reply(res, 200, Json{{"ok", true}});
    });
    s.Get("/__control/log", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lk(m_);
        reply(res, 200, log_);
    });
    s.Get("/__control/sessions", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lk(m_);
        Json out = Json::array();
        for (auto& [id, ss] : sessions_) {
            out.push_back({{"id", id},
                           {"userId", ss.user_id},
                           {"publicKey", b64url(ss.public_key.data(), 32)},
                           {"keyBound", ss.key_bound},
                           {"revoked", ss.revoked},
                           {"released", ss.released},
                           {"renewals", ss.renewals}});
        }
        reply(res, 200, out);
    });
    // Without a sessionId, which includes a body that is not JSON, all sessions are revoked.
    s.Post("/__control/sessions/revoke", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string id = str(parse_body(req), "sessionId");
        std::lock_guard lk(m_);
        for (auto& [sid, ss] : sessions_)
            if (id.empty() || id == sid) ss.revoked = true;
        reply(res, 200, Json{{"ok", true}});
    });
    s.Post("/__control/accounts/disable", [this](const httplib::Request& req, httplib::Response& res) {
        const Json j = parse_body(req);
        std::lock_guard lk(m_);
        auto it = accounts_.find(str(j, "username"));
        if (it == accounts_.end()) return reply(res, 404, Json{{"error", "no such account"}});
        // Leaving out "disabled" means true; sending false enables the account again, and its
        // unexpired sessions work once more.
        it->second.disabled = j.value("disabled", true);
        reply(res, 200, Json{{"ok", true}});
    });
    // Sets the lease for later sign-ins and renewals, still capped at 300 there, and shortens
    // running sessions without extending any. With 60 seconds, a session with 200 left drops to 60
    // and one with 30 left keeps its 30.
    s.Post("/__control/sessions/lease", [this](const httplib::Request& req, httplib::Response& res) {
        const Json j = parse_body(req);
        const int secs = j.value("seconds", opts_.lease_seconds);
        std::lock_guard lk(m_);
        opts_.lease_seconds = secs;
        const auto until = Clock::now() + std::chrono::seconds(secs);
        for (auto& [_, ss] : sessions_)
            if (ss.lease_end > until) ss.lease_end = until;
        reply(res, 200, Json{{"ok", true}});
    });
    s.Post("/__control/settings", [this](const httplib::Request& req, httplib::Response& res) {
        const Json j = parse_body(req);
        std::lock_guard lk(m_);
        // Takes effect from the next proof on, and also changes how long proof ids are remembered,
        // since authorize derives that span from this value.
        opts_.iat_window_seconds = j.value("iatWindowSeconds", opts_.iat_window_seconds);
        reply(res, 200, Json{{"ok", true}});
    });
}

}  // namespace local_service
