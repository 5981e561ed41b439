/*
 * Keeps one set of video service credentials per signed-in account. The values live in the system
 * keyring as Base64-encoded JSON, while a marker file in the configuration folder records that a
 * set was saved. Reading starts from the marker and then goes to the keyring; saving fills blank
 * secrets from the stored set, validates, writes the keyring and then the marker. What the load
 * command returns carries flags in place of the secrets.
 */
#include "video_assets/credentials.h"

#include "lib/keyring/keyring.h"
#include "lib/fs/files.h"
#include "lib/util/base64.h"
#include "lib/util/json_fields.h"
#include "lib/util/text.h"
#include "session_runtime/account_scope.h"
#include "session_runtime/native_session.h"
#include "shell/shell.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

namespace corvane::video_assets {

namespace fs = std::filesystem;

namespace {

// Upper limit for one credential field, in bytes; exactly 4096 still passes.
constexpr std::size_t kMaxField = 4096;

// Guards g_store_override, which replaces the real keyring while it is set.
std::mutex g_store_mu;
std::optional<SecretStore> g_store_override;

// Returns a copy made under the lock, so the keyring calls themselves run without holding it.
SecretStore secret_store() {
    std::lock_guard lk(g_store_mu);
    if (g_store_override) return *g_store_override;
    return {[](const std::string& account) { return keyring::lookup(kSecretService, account); },
            [](const std::string& account, const std::string& secret) -> Done<std::string> {
                auto stored = keyring::store(kSecretService, account, secret, "Corvane video credentials");
                if (stored) return {};
                // A refusal and an unreachable keyring read differently.
                if (stored.error().refused) return fail("写入 macOS 钥匙串失败");
                return fail(fmt::format("调用 macOS 钥匙串失败: {}", stored.error().text));
            }};
}

// Wipes its string on scope exit, so early returns and exceptions are covered too. Text that
// contains secrets is held in one of these.
struct Wiped {
    std::string s;
    ~Wiped() { keyring::wipe(s); }
};

using text::blank_ascii;

// The account scope is worked out anew from the current session on each call, so a change of
// account selects other credentials.
Result<std::string> current_scope() {
    auto session = session_runtime::native_session_snapshot();
    if (!session) return fail(std::move(session).error());
    return session_runtime::account_scope(*session);
}

// The keys must match those decode_credentials reads, because this text is what read_for_scope
// parses later. Invalid UTF-8 is replaced instead of making dump() throw.
std::string record_text(const Credentials& c) {
    nlohmann::ordered_json j;
    j["apiKey"] = c.api_key;
    j["accessKeyId"] = c.access_key_id;
    j["secretAccessKey"] = c.secret_access_key;
    j["projectName"] = c.project_name;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Credentials> read_for_scope(shell::Shell* app, const std::string& scope) {
    auto marker = video_master_credentials_path(app, scope);
    if (!marker) return fail(std::move(marker).error());
    // No marker means nothing was saved for this account: the result is an empty set and a
    // success, returned ahead of validation, which would reject it. A link in the marker's place
    // does not count.
    if (!files::is_regular_file_nofollow(*marker)) return Credentials{};
    // The marker's content is not used; it only has to be readable.
    if (auto read = files::read_file(*marker, 4096); !read)
        return fail(fmt::format("读取 rirodiro 配置失败: {}", read.error()));
    auto found = secret_store().lookup(keyring_account(scope));
    if (!found) return fail(fmt::format("读取 macOS 钥匙串失败: {}", found.error()));
    // The marker says a set was saved, so an absent keyring entry is an error here, unlike an
    // absent marker.
    if (!found->has_value()) return fail("macOS 钥匙串中没有应用安全数据");
    Wiped secret{std::move(**found)};
    Wiped text{std::string(text::trim_ascii(text::utf8_lossy(secret.s)))};
    std::vector<std::uint8_t> bytes;
    if (auto e = base64::decode_secret(text.s, bytes); e != base64::Error::None)
        return fail(fmt::format("解析 macOS 钥匙串数据失败: {}", base64::error_text(e)));
    Wiped json_text{std::string(bytes.begin(), bytes.end())};
    std::fill(bytes.begin(), bytes.end(), 0);
    Credentials c;
    try {
        c = decode_credentials(Json::parse(json_text.s));
    } catch (const std::exception& e) {
        // The parser's message quotes no field values.
        return fail(fmt::format("解析 rirodiro 配置失败: {}", e.what()));
    }
    // Stored data passes the same rules as new input, so an entry changed outside the program is
    // not handed on unchecked.
    if (auto ok = validate_video_master_credentials(c); !ok) return fail(std::move(ok).error());
    return c;
}

}  // namespace

Credentials::~Credentials() {
    keyring::wipe(api_key);
    keyring::wipe(secret_access_key);
}

void set_secret_store_for_tests(std::optional<SecretStore> s) {
    std::lock_guard lk(g_store_mu);
    g_store_override = std::move(s);
}

Done<> validate_video_master_credentials(const Credentials& c) {
    if (blank_ascii(c.api_key)) return fail("ARK 视频 API Key 不能为空");
    // The two must be both blank or both filled. An id with a blank secret compares false with
    // true and is refused; two blanks are equal and pass.
    if (blank_ascii(c.access_key_id) != blank_ascii(c.secret_access_key))
        return fail("Access Key ID 与 Secret Access Key 必须同时填写");
    if (blank_ascii(c.project_name)) return fail("ProjectName 不能为空");
    const std::pair<const std::string*, const char*> fields[] = {{&c.api_key, "ARK 视频 API Key"},
                                                                 {&c.access_key_id, "Access Key ID"},
                                                                 {&c.secret_access_key, "Secret Access Key"},
                                                                 {&c.project_name, "ProjectName"}};
    for (const auto& [value, label] : fields)
        if (value->size() > kMaxField) return fail(fmt::format("{} 长度超过安全限制", label));
    return {};
}

// The scope "abc" gives "video-master:abc". Reading and saving both go through this function, and
// changing the prefix would make existing entries unreachable.
std::string keyring_account(const std::string& scope) { return "video-master:" + scope; }

// Creates the account's folder as a side effect, even when called for a read. A null app gives an
// empty configuration path and therefore an error.
Result<fs::path> video_master_credentials_path(shell::Shell* app, const std::string& scope) {
    const fs::path config = app ? app->folders().config : fs::path();
    if (config.empty()) return fail("获取应用配置目录失败: the configuration folder is unknown");
    const fs::path dir = config / "video-master" / scope;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("创建应用配置目录失败: {}", ec.message()));
    return dir / kMarkerName;
}

// Decodes both the command's argument and the record stored in the keyring. It checks field types;
// the content rules are left to validate_video_master_credentials.
Credentials decode_credentials(const Json& j) {
    if (!j.is_object()) throw json_fields::DecodeError(json_fields::invalid_type(j, "struct VideoMasterCredentials"));
    Credentials c;
    c.api_key = json_fields::field_string(j, "apiKey");
    c.access_key_id = json_fields::field_string(j, "accessKeyId");
    c.secret_access_key = json_fields::field_string(j, "secretAccessKey");
    c.project_name = json_fields::field_string(j, "projectName");
    return c;
}

Result<Credentials> read_video_master_credentials(shell::Shell* app) {
    auto scope = current_scope();
    if (!scope) return fail(std::move(scope).error());
    return read_for_scope(app, *scope);
}

// Neither secret's value is copied from the credentials; the two Set flags tell the page whether
// one is stored. The page can therefore send a blank secret back, which the save takes as "keep
// the old one".
Json public_view(const Credentials& c) {
    return {{"apiKey", ""}, {"accessKeyId", c.access_key_id}, {"secretAccessKey", ""}, {"projectName", c.project_name},
            {"apiKeySet", !blank_ascii(c.api_key)}, {"secretAccessKeySet", !blank_ascii(c.secret_access_key)}};
}

Done<> save_video_master_credentials(shell::Shell* app, Credentials incoming) {
    auto scope = current_scope();
    if (!scope) return fail(std::move(scope).error());
    // The stored set is read only when something has to be filled in: a blank API key, or a key id
    // without its secret. A complete submission can thus replace a stored entry that no longer
    // reads.
    if (blank_ascii(incoming.api_key) ||
        (blank_ascii(incoming.secret_access_key) && !blank_ascii(incoming.access_key_id))) {
        auto stored = read_for_scope(app, *scope);
        if (!stored) return fail(std::move(stored).error());
        // On a first save the stored set is empty, so a blank API key stays blank and validation
        // refuses it.
        if (blank_ascii(incoming.api_key)) incoming.api_key = stored->api_key;
        // A kept secret only ever goes with the key id it was saved with.
        if (blank_ascii(incoming.secret_access_key) && !blank_ascii(incoming.access_key_id) &&
            incoming.access_key_id == stored->access_key_id)
            incoming.secret_access_key = stored->secret_access_key;
    }
    // Without a key id the secret has no use, so it is wiped ahead of validation, which demands
    // both or neither.
    if (blank_ascii(incoming.access_key_id)) keyring::wipe(incoming.secret_access_key);
    if (auto ok = validate_video_master_credentials(incoming); !ok) return fail(std::move(ok).error());
    Wiped text{record_text(incoming)};
    Wiped encoded{base64::encode_secret(text.s)};
    // The keyring comes first. If it fails on a first save, no marker is left claiming that
    // credentials exist.
    if (auto stored = secret_store().store(keyring_account(*scope), encoded.s); !stored)
        return fail(std::move(stored).error());
    auto marker = video_master_credentials_path(app, *scope);
    if (!marker) return fail(std::move(marker).error());
    if (auto error = files::atomic_write_bytes_with_retry(*marker, kMarkerContent); !error.ok())
        return fail(fmt::format("保存 rirodiro 配置失败: {}", error.error()));
    return {};
}

void register_credential_commands(commands::Registry& r) {
    r.add_sync("load_video_master_credentials", {}, [](commands::Call& c) {
        auto read = read_video_master_credentials(c.app);
        if (!read) return Outcome::error(std::move(read).error());
        // Only the public view leaves this command, never the credentials as read.
        return Outcome::value(public_view(*read));
    });
    r.add_sync("save_video_master_credentials",
               {commands::record<Credentials>("credentials", &decode_credentials)}, [](commands::Call& c) {
                   Credentials incoming = c.record<Credentials>(0);
                   if (auto saved = save_video_master_credentials(c.app, std::move(incoming)); !saved)
                       return Outcome::error(std::move(saved).error());
                   return Outcome::value(Json{{"saved", true}});
               });
}

}  // namespace corvane::video_assets
