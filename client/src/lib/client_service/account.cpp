/*
 * Signs the client in and out and carries the account requests that go with it: configuration,
 * invitations, registration, status, models and latency. sign_in turns the service's reply into a
 * native session that holds the access token and signing key, while the page gets only fixed text
 * in their place. The status, models and latency queries later take a snapshot of that session and
 * sign their requests with it; sign_out clears it before telling the service. Configuration,
 * invitation and registration requests need no session and use the address in their own record.
 * register_commands ties all of this to command names, adds the commands for the saved password,
 * and installs the heartbeat and sign-out hooks.
 */
#include "lib/client_service/account.h"

#include "client_updates/updates.h"
#include "lib/app/handle.h"
#include "lib/app/hooks.h"
#include "lib/client_service/helpers.h"
#include "lib/http/client.h"
#include "lib/keyring/keyring.h"
#include "lib/util/json_fields.h"
#include "lib/util/limit.h"
#include "lib/util/text.h"
#include "runtime/runtime.h"
#include "session_runtime/checks.h"
#include "session_runtime/heartbeat.h"
#include "session_runtime/installation_key.h"
#include "session_runtime/managed.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

// GCC 12 misreads asio's coroutine frame allocator in the awaitable operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace corvane::client_service {

namespace sr = session_runtime;
using Clock = runtime::AppClock;

namespace {

// Runs `op` on a strand of its own: HTTP wake-ups are posted to the awaiting strand.
template <class T>
asio::awaitable<T> on_strand(asio::awaitable<T> op) {
    // The caller is suspended until `op` ends and gets its result, or its exception, here. Each
    // call makes a new strand, so two operations started this way are not ordered against each
    // other.
    co_return co_await asio::co_spawn(asio::make_strand(runtime::get().io()), std::move(op), asio::use_awaitable);
}

// Only an absent value takes the fallback; an empty string that was given is kept.
std::string or_default(const Opt& v, const char* fallback) { return v ? *v : std::string(fallback); }


// A user id as text: a non-empty string as it is, anything else as its JSON
// text without surrounding quotes.
std::string user_id_text(const Json& user) {
    if (!user.is_object()) return {};
    auto it = user.find("id");
    if (it == user.end()) return {};
    if (it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    // A numeric id 42 becomes "42". An empty string dumps as two quotes, which are cut off to
    // leave empty text, and sign_in refuses that as a missing id.
    std::string t = it->dump();
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

// One exchange within `limit` on the app clock: sending and reading the body.
// A failure is worded by the stage it happened in.
asio::awaitable<Result<http::Response>> exchange_within(http::Request req, Clock::duration limit,
                                                        const std::string& send_label, const std::string& read_label) {
    // The lambda captures by reference, so its coroutine depends on `req` and the labels staying
    // alive. They do, because this function stays suspended at the co_await below until the
    // exchange or the limit ends it.
    auto run = [&]() -> asio::awaitable<Result<http::Response>> {
        http::Transfer t(std::move(req));
        auto head = co_await t.head();
        if (!head) co_return fail(send_label + head.error().text);
        http::Response response;
        response.head = std::move(*head);
        auto body = co_await http::read_all(t);
        if (!body) co_return fail(read_label + body.error().text);
        response.body = std::move(*body);
        co_return response;
    };
    // One limit spans both stages, so running out of time is reported under the send label even if
    // the body was already being read.
    auto r = co_await with_limit(limit, run());
    if (!r) co_return fail(send_label + http::kTimeLimitText);
    co_return std::move(*r);
}

// Asks the service which public address it sees. Each failure, from a bad URL to an empty answer,
// becomes nullopt, so sign_in can go on and report null instead of failing.
asio::awaitable<std::optional<std::string>> probe_public_ip(const std::string& base) {
    auto url = http::Url::parse(base + "/api/client/public-ip");
    if (!url) co_return std::nullopt;
    http::Request req;
    req.url = url->text();
    // The error text is dropped below, so the labels can be empty.
    const std::string none;
    auto ex = co_await exchange_within(std::move(req), kLoginLimit, none, none);
    if (!ex || ex->head.status < 200 || ex->head.status > 299) co_return std::nullopt;
    // With exceptions switched off, text that is not JSON gives a discarded value instead of
    // throwing.
    Json j = Json::parse(ex->body, nullptr, false);
    if (j.is_discarded()) co_return std::nullopt;
    const Json* ip = nullptr;
    // at() throws when a step of the path is missing or is not an object, so an unexpected reply
    // shape ends up in the catch.
    try {
        ip = &j.at(Json::json_pointer("/data/ip"));
    } catch (...) {
        co_return std::nullopt;
    }
    if (!ip->is_string()) co_return std::nullopt;
    std::string t(text::trim(ip->get<std::string>()));
    if (t.empty()) co_return std::nullopt;
    co_return t;
}

Json copy_or_null(const Json& obj, const char* key) {
    // The contains() test has to come first: operator[] on a const object must not be given a
    // missing key. A null result can be passed in again, so a chain such as data, session, id
    // yields null when an earlier part is absent.
    return obj.is_object() && obj.contains(key) ? obj[key] : Json(nullptr);
}

// The remembered password: answered only to the main window.
bool from_main(const commands::Call& c) { return c.window == "main"; }

// The `request` record of an account command, read in its row.
template <class R>
commands::Param request() {
    return commands::record<R>("request", &read_record<R>);
}

}  // namespace

// Runs one login from start to stored session. The steps that can fail come before
// install_session, so an error on the way leaves no new session installed by this call.
asio::awaitable<Result<Json>> sign_in(ClientLoginRequest request, KeyLoader load_key) {
    // Taken before the first wait, so the number marks when this attempt began. The same value
    // goes into the stored session and into the reply.
    const std::uint64_t generation = sr::begin_login();
    const std::string base = clean_base_url(request.server_url);
    // Loaded before anything is sent: the public half goes into the login body, and the same key
    // later becomes the session's signing key. Without a key the attempt ends with no network
    // traffic.
    auto key = load_key();
    if (!key) co_return fail(std::move(key).error());
    const std::string app_id = or_default(request.app_id, kDefaultAppId);
    const std::string app_name = or_default(request.app_name, kDefaultAppName);
    const std::string platform = or_default(request.platform, kDefaultPlatform);
    const std::string version = or_default(request.app_version, kDefaultVersion);
    const std::string device_hash = or_default(request.device_hash, "unknown-device");
    // The code falls back to the hash after the hash has had its own default, so with neither
    // given both are "unknown-device".
    const std::string device_code = request.device_code ? *request.device_code : device_hash;
    const std::string device_name = or_default(request.device_name, "");

    // The probe has a time limit of its own, separate from the login's, so a slow service can use
    // up both in turn.
    auto ip = co_await probe_public_ip(base);
    auto url = http::Url::parse(base + "/api/client/login");
    if (!url) co_return fail(bad_address_text(url.error()));
    // The clock starts after the probe, so the time passed to lease_budget covers the login
    // exchange and not the address lookup.
    const auto started = Clock::now();
    Json body{{"appId", app_id},
              {"appName", app_name},
              {"appVersion", version},
              {"deviceCode", device_code},
              {"deviceHash", device_hash},
              {"deviceName", device_name},
              {"installationPublicKey", sr::installation_public_key_pem(key->public_key())},
              {"password", request.password},
              {"platform", platform},
              {"reportedPublicIp", ip ? Json(*ip) : Json(nullptr)},
              {"username", request.username}};
    http::Request req;
    req.method = "POST";
    req.url = url->text();
    req.json_body(body.dump());
    // The body has been serialised into the request by now, so the password can be cleared here
    // without changing what is sent. Doing it before dump() would send an empty one. Clearing it
    // before the wait keeps these two copies from lasting through the exchange.
    keyring::wipe(request.password);
    body["password"] = "";
    const std::string send_label = "登录请求失败: ", read_label = "读取登录响应失败: ";
    auto ex = co_await exchange_within(std::move(req), kLoginLimit, send_label, read_label);
    if (!ex) co_return fail(std::move(ex).error());
    const auto status = static_cast<std::uint16_t>(ex->head.status);
    auto parsed = parse_client_service_json("登录", status, ex->body);
    if (!parsed) co_return fail(std::move(parsed).error());
    const Json& reply = *parsed;
    // The service's own message is preferred; the fixed text is used only when the reply carries
    // none.
    if (!reply_ok(ex->head.status, reply)) co_return fail(reply_message(reply).value_or("登录失败"));

    // Missing parts come out as null rather than throwing, and the check on the four required
    // fields below turns them into one error.
    const Json data = copy_or_null(reply, "data");
    const Json session = copy_or_null(data, "session");
    const Json user = copy_or_null(data, "user");
    sr::NativeSession s;
    s.server_url = base;
    s.access_token = json_fields::string_or_empty(session, "accessToken");
    s.user_id = user_id_text(user);
    s.session_id = json_fields::string_or_empty(session, "id");
    s.gateway_base_url = json_fields::string_or_empty(session, "gatewayBaseUrl");
    // Later requests need these four: the token authorises them, and the user id and session id
    // are sent to the service. A reply that lacks one is refused even though the service called it
    // a success.
    if (s.access_token.empty() || s.user_id.empty() || s.session_id.empty() || s.gateway_base_url.empty()) {
        co_return fail("登录成功但缺少安全会话信息");
    }
    // The time spent on the exchange is handed over with the session record, since the service set
    // the lease before its reply arrived here. A record that gives no valid budget fails the
    // login.
    auto budget = sr::lease_budget(session, Clock::now() - started);
    if (!budget) co_return fail(std::move(budget).error());
    s.set_lease(*budget);
    // Set to the present moment, so the first heartbeat is due at once instead of one interval
    // later.
    s.next_heartbeat = Clock::now();
    s.signing_key = std::move(key).value();
    s.generation = generation;
    s.failures = 0;
    // Moves the finished session into shared state, so `s` must not be used after this. If it is
    // refused, the login fails and the page gets no session data.
    if (auto st = sr::install_session(std::move(s)); !st) co_return fail(std::move(st).error());

    // Built field by field so that the access token and gateway address in the service's session
    // record are not copied out. Fields the service left out appear as null.
    Json session_out{{"id", copy_or_null(session, "id")},
                     {"generation", generation},
                     {"onlineDevices", copy_or_null(session, "onlineDevices")},
                     {"maxConcurrentDevices", copy_or_null(session, "maxConcurrentDevices")},
                     {"heartbeatIntervalSeconds", copy_or_null(session, "heartbeatIntervalSeconds")},
                     {"offlineAfterSeconds", copy_or_null(session, "offlineAfterSeconds")}};
    // The page gets the text "managed-session" where a token and key would be, because the real
    // token stays in the native session. The nested login and heartbeat parts each have their own
    // success flag.
    co_return Json{{"success", true},
                   {"data",
                    {{"login",
                      {{"success", true},
                       {"data",
                        {{"user", user},
                         {"accessToken", "managed-session"},
                         {"apiKey", "managed-session"},
                         {"apiKeyLoaded", true},
                         {"session", session_out}}}}},
                     {"heartbeat", {{"success", true}, {"data", {{"status", "connected"}}}}}}}};
}

// Ends the session locally and then asks the service to release it. With no session there is
// nothing to release, which counts as success with `released` false.
asio::awaitable<Result<Json>> sign_out() {
    const Json not_released{{"success", true}, {"data", {{"released", false}}}};
    auto snap = sr::native_session_snapshot();
    if (!snap) co_return not_released;
    // Gone locally first, whatever the service says.
    sr::clear_session_if_current(*snap, false);
    // Everything from here on works from the snapshot, which still has the token, session id and
    // key after the stored session was cleared. A bad address or a failed proof is returned as an
    // error, but the local sign-out stands.
    auto url = http::Url::parse(snap->server_url + "/api/client/sessions/logout");
    if (!url) co_return fail(bad_address_text(url.error()));
    // The proof is made for this method and this URL, so both must match the request built below.
    auto proof = sr::dpop_proof(snap->signing_key, "POST", *url);
    if (!proof) co_return fail(std::move(proof).error());
    http::Request req;
    req.method = "POST";
    req.url = url->text();
    req.header("Authorization", "Bearer " + snap->access_token, true);
    req.header("DPoP", *proof);
    req.json_body(Json{{"sessionId", snap->session_id}}.dump());
    http::Transfer t(std::move(req));
    // Only the response head is awaited, since the status alone decides the answer. `head` is
    // empty when the limit ran out and holds an error when the exchange failed; both give
    // `released` false, and the command still succeeds.
    auto head = co_await with_limit(kLogoutLimit, t.head());
    const bool released = head && *head && (**head).status >= 200 && (**head).status <= 299;
    co_return Json{{"success", true}, {"data", {{"released", released}}}};
}

// Fetches the client's configuration without a session, so it also works before sign-in. The whole
// reply goes back to the caller, and its update section is also handed to client_updates.
asio::awaitable<Result<Json>> fetch_client_config(ClientConfigRequest request) {
    const std::string base = clean_base_url(request.server_url);
    auto url = http::Url::parse(base + "/api/client/config");
    if (!url) co_return fail(bad_address_text(url.error()));
    url->append_query("app_id", or_default(request.app_id, kDefaultAppId));
    url->append_query("platform", or_default(request.platform, kDefaultPlatform));
    url->append_query("version", or_default(request.version, kDefaultVersion));
    http::Request req;
    req.url = url->text();
    auto res = co_await http::fetch(std::move(req));
    if (!res) co_return fail("无法连接服务端: " + res.error().text);
    Json reply;
    try {
        // Parsed before the status is looked at, so that an error reply can supply its own
        // message. An error page that is not JSON is therefore reported as a parse failure, not by
        // its status.
        reply = Json::parse(res->body);
    } catch (const Json::parse_error& e) {
        co_return fail(std::string("服务端响应解析失败: ") + e.what());
    }
    if (res->head.status < 200 || res->head.status > 299) {
        co_return fail(reply_message(reply).value_or("服务端配置获取失败"));
    }
    // contains() with a pointer answers false when a step of the path is missing, so at() is
    // reached only when the whole path exists.
    Json update = reply.contains(Json::json_pointer("/data/config/update"))
                      ? reply.at(Json::json_pointer("/data/config/update"))
                      : Json(nullptr);
    // Called for a reply without an update section too, with null. A failed fetch returns earlier
    // and leaves the release as it was.
    client_updates::set_release(update);
    co_return reply;
}

// Uses the address in the request instead of a session's, because an invitation is checked before
// an account exists.
asio::awaitable<Result<Json>> validate_invite(ClientInviteValidationRequest request) {
    std::string path = "/api/client/invitations/validate", label = "验证邀请码";
    Json body = Json::object();
    body["inviteCode"] = request.invite_code;
    co_return co_await post_json(clean_base_url(request.server_url), std::move(path), std::move(body),
                                 std::move(label));
}

asio::awaitable<Result<Json>> register_account(ClientRegisterRequest request) {
    Json body{{"confirmPassword", request.confirm_password},
              {"email", request.email},
              {"inviteCode", request.invite_code},
              {"password", request.password},
              {"username", request.username}};
    // The body holds its own copies of both passwords by now, so wiping the request's strings does
    // not change what is sent.
    keyring::wipe(request.password);
    keyring::wipe(request.confirm_password);
    std::string path = "/api/client/register", label = "注册";
    co_return co_await post_json(clean_base_url(request.server_url), std::move(path), std::move(body),
                                 std::move(label));
}

namespace {

// `send` and `read` are put in front of an error's text, while `fallback` is a whole message for a
// refused reply without one. The pointers are used after waits, so they must point to text that
// outlives the query, such as string literals.
struct QueryTexts {
    const char* send;
    const char* read;
    const char* fallback;
};

// Arguments by value: callers are plain functions that return this awaitable.
asio::awaitable<Outcome> account_query(const sr::CommandSession& bound, std::string path,
                                       std::vector<std::pair<std::string, std::string>> query, QueryTexts texts) {
    // Passing `bound` ties the query to the session the command started with. It is held by
    // reference, unlike the other arguments, so the caller must keep it alive until the awaitable
    // ends.
    auto snap = sr::native_session_snapshot(&bound);
    if (!snap) co_return Outcome::error(snap.error());
    auto url = http::Url::parse(snap->server_url + path);
    if (!url) co_return Outcome::error(bad_address_text(url.error()));
    // The parameters go on before the request is authorised, so that managed_request_auth gets the
    // complete URL.
    for (const auto& [k, v] : query) url->append_query(k, v);
    auto req = sr::managed_request_auth(http::Request{}, "GET", *url, &bound);
    if (!req) co_return Outcome::error(req.error());
    auto res = co_await std::move(*req).send();
    if (!res) co_return Outcome::error(texts.send + res.error().text());
    const long status = res->status();
    auto body = co_await std::move(*res).json();
    if (!body) co_return Outcome::error(texts.read + body.error().text());
    // A reply that arrived and parsed can still be a refusal; this turns it into an error instead
    // of passing it on as data.
    if (!reply_ok(status, *body)) co_return Outcome::error(reply_message(*body).value_or(texts.fallback));
    co_return Outcome::value(std::move(*body));
}

}  // namespace

// Not a coroutine itself: the values of `r` are copied into the query before it returns, so `r`
// need not outlive the call. `s` must, because account_query keeps a reference to it.
asio::awaitable<Outcome> client_status(const ClientStatusRequest& r, const sr::CommandSession& s) {
    return account_query(s, "/api/client/status",
                                     {{"app_id", or_default(r.app_id, kDefaultAppId)},
                                      {"platform", or_default(r.platform, kDefaultPlatform)},
                                      {"version", or_default(r.app_version, kDefaultVersion)},
                                      {"user_id", r.user_id}},
                                     {"账号状态请求失败: ", "账号状态响应解析失败: ", "账号状态获取失败"});
}

asio::awaitable<Outcome> client_models(const ClientModelsRequest& r, const sr::CommandSession& s) {
    // Without a model type the service is asked for "all". As in client_status, the record's
    // values are copied here and only `s` is kept by reference.
    return account_query(s, "/api/client/models",
                                     {{"type", or_default(r.model_type, "all")},
                                      {"app_id", or_default(r.app_id, kDefaultAppId)},
                                      {"user_id", r.user_id}},
                                     {"duvu 模型列表请求失败: ", "模型列表响应解析失败: ", "模型列表获取失败"});
}

asio::awaitable<Outcome> client_latency(const sr::CommandSession& bound) {
    auto snap = sr::native_session_snapshot(&bound);
    if (!snap) co_return Outcome::error(snap.error());
    auto url = client_latency_url(snap->server_url, snap->user_id);
    if (!url) co_return Outcome::error(url.error());
    // Started before the request is authorised, so the figure includes signing the request, the
    // exchange and parsing the reply, not just the time on the network.
    const auto start = Clock::now();
    auto req = sr::managed_request_auth(http::Request{}, "GET", *url, &bound);
    if (!req) co_return Outcome::error(req.error());
    // One limit for the whole exchange, on the app clock.
    auto run = [&]() -> asio::awaitable<Outcome> {
        auto res = co_await std::move(*req).send();
        if (!res) co_return Outcome::error("延时测试失败: " + res.error().text());
        const auto status = static_cast<std::uint16_t>(res->status());
        auto bytes = co_await std::move(*res).bytes();
        if (!bytes) co_return Outcome::error("延时响应读取失败: " + bytes.error().text());
        auto parsed = parse_client_service_json("延时检测", status, *bytes);
        if (!parsed) co_return Outcome::error(parsed.error());
        // A refused reply gives an error and no figure, so a quick refusal cannot pass for a good
        // latency.
        if (!reply_ok(status, *parsed)) co_return Outcome::error(reply_message(*parsed).value_or("延时检测失败"));
        // Milliseconds with a fraction: an exchange of 42500 microseconds gives 42.5.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        co_return Outcome::value(Json{{"data", {{"latencyMs", ms}}}, {"success", true}});
    };
    // `run` captures `req`, `start` and `snap`'s neighbours in this frame by reference, which
    // holds because the frame waits here until the exchange or the limit ends. An empty result
    // means that the limit ran out.
    auto out = co_await with_limit(kLatencyLimit, run());
    if (!out) co_return Outcome::error(std::string("延时测试失败: ") + http::kTimeLimitText);
    co_return std::move(*out);
}

void register_commands(commands::Registry& r) {
    using commands::Call;
    r.add_async("client_login", {request<ClientLoginRequest>()}, [](Call c) -> asio::awaitable<Outcome> {
        // A call may come without an application handle; the process-wide one is used then, since
        // loading the installation key takes one.
        shell::Shell* app = c.app ? c.app : app::application_handle();
        co_return Outcome::from(co_await on_strand(sign_in(std::move(c.record<ClientLoginRequest>(0)), [app] {
            return sr::load_or_create_installation_key(app);
        })));
    });
    // The record is checked; the heartbeat runs on the stored session.
    r.add_async("client_heartbeat", {request<ClientHeartbeatRequest>()}, [](Call) -> asio::awaitable<Outcome> {
        co_return Outcome::from(co_await on_strand(sr::perform_managed_heartbeat()));
    });
    r.add_async("client_logout", {}, [](Call) -> asio::awaitable<Outcome> {
        co_return Outcome::from(co_await on_strand(sign_out()));
    });
    r.add_async("client_config", {request<ClientConfigRequest>()}, [](Call c) -> asio::awaitable<Outcome> {
        co_return Outcome::from(co_await on_strand(fetch_client_config(std::move(c.record<ClientConfigRequest>(0)))));
    });
    using Invite = ClientInviteValidationRequest;
    r.add_async("client_validate_invite", {request<Invite>()}, [](Call c) -> asio::awaitable<Outcome> {
        co_return Outcome::from(co_await validate_invite(std::move(c.record<Invite>(0))));
    });
    r.add_async("client_register", {request<ClientRegisterRequest>()}, [](Call c) -> asio::awaitable<Outcome> {
        co_return Outcome::from(co_await register_account(std::move(c.record<ClientRegisterRequest>(0))));
    });
    // The argument is read before the session is looked at.
    r.add_async("client_status", {request<ClientStatusRequest>()}, [](Call c) -> asio::awaitable<Outcome> {
        // A named body: GCC 12 destroys a temporary in a co_await expression twice.
        sr::BoundBody body = [rec = std::move(c.record<ClientStatusRequest>(0))](const sr::CommandSession& s) {
            // The record lives in the closure, so it is still there when session_command runs the
            // body with a session, after the call's own record was moved from.
            return client_status(rec, s);
        };
        co_return co_await sr::session_command(std::move(body));
    });
    r.add_async("client_models", {request<ClientModelsRequest>()}, [](Call c) -> asio::awaitable<Outcome> {
        sr::BoundBody body = [rec = std::move(c.record<ClientModelsRequest>(0))](const sr::CommandSession& s) {
            return client_models(rec, s);
        };
        // `body` is moved in whole, with the record inside it, as for client_status.
        co_return co_await sr::session_command(std::move(body));
    });
    // There is no record to read first, so the shared helper does the session handling and only
    // the session is passed on.
    sr::add_session_command(r, "client_latency", {},
                            [](Call&, const sr::CommandSession& s) { return client_latency(s); });

    // The remembered sign-in password, kept in the keyring under the account
    // name; the password travels only in the JSON body and only the main
    // window's document gets an answer.
    r.add_blocking("save_login_password", {commands::text("username"), commands::text("password")}, [](Call& c) {
        // Checked before the keyring is touched, so a call from another window changes nothing and
        // learns nothing about whether an entry exists.
        if (!from_main(c)) return Outcome::error("PERMISSION_DENIED: 仅主窗口可以访问保存的密码");
        // A local copy, so that there is a string here to wipe. The wipe comes before the result
        // is tested and so covers success and failure alike.
        std::string password = c.text(1);
        auto st = keyring::store(kSavedPasswordService, c.text(0), password, "Corvane saved sign-in");
        keyring::wipe(password);
        if (!st) return Outcome::error("保存密码到钥匙串失败: " + st.error().text);
        return Outcome::value(nullptr);
    });
    r.add_blocking("load_login_password", {commands::text("username")}, [](Call& c) {
        if (!from_main(c)) return Outcome::error("PERMISSION_DENIED: 仅主窗口可以访问保存的密码");
        auto found = keyring::lookup(kSavedPasswordService, c.text(0));
        if (!found) return Outcome::error("读取钥匙串失败: " + found.error());
        // Nothing saved for this name is a normal answer, null, and is kept apart from a keyring
        // that could not be read.
        if (!found->has_value()) return Outcome::value(nullptr);
        // The answer needs its own copy before the looked-up string is wiped; the other way round
        // would return the wiped string.
        Json out = **found;
        keyring::wipe(**found);
        return Outcome::value(std::move(out));
    });
    r.add_blocking("delete_login_password", {commands::text("username")}, [](Call& c) {
        // The same window rule as for saving and loading, so another window cannot remove a saved
        // password either.
        if (!from_main(c)) return Outcome::error("PERMISSION_DENIED: 仅主窗口可以访问保存的密码");
        auto st = keyring::remove(kSavedPasswordService, c.text(0));
        if (!st) return Outcome::error("删除钥匙串密码失败: " + st.error());
        return Outcome::value(nullptr);
    });

    app::install_start_heartbeat([](shell::Shell*) { sr::start_native_heartbeat_loop(); });
    // The hook returns nothing, so a failed release is dropped here. The local session is already
    // cleared by the time the service is asked.
    app::install_sign_out([]() -> asio::awaitable<void> { (void)co_await on_strand(sign_out()); });
}

}  // namespace corvane::client_service
