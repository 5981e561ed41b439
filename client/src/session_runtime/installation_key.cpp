/*
 * Produces the installation's signing key from one of two sources, chosen by whether the marker
 * file exists. With a marker, the seed is read back from the keyring, decoded and checked. Without
 * one, a random seed is stored in the keyring and the marker is written last. The overload taking
 * the application handle just finds the configuration folder and passes it on. Seeds and their
 * Base64 text sit in small wrappers whose destructors wipe them, so early error returns need no
 * cleanup of their own.
 */
#include "session_runtime/installation_key.h"

#include "lib/keyring/keyring.h"
#include "lib/util/base64.h"
#include "lib/util/text.h"
#include "shell/shell.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace corvane::session_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kSpkiPrefix[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// Wipes a seed buffer on every path out.
struct SeedBuffer {
    std::uint8_t bytes[32] = {0};
    ~SeedBuffer() { sodium_memzero(bytes, sizeof bytes); }
};

struct WipedString {
    std::string s;
    ~WipedString() { keyring::wipe(s); }
};

struct WipedBytes {
    std::vector<std::uint8_t> b;
    ~WipedBytes() { sodium_memzero(b.data(), b.size()); }
};

}  // namespace

std::string installation_public_key_pem(const std::array<std::uint8_t, 32>& public_key) {
    std::uint8_t der[44];
    std::copy(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), der);
    std::copy(public_key.begin(), public_key.end(), der + 12);
    const std::string b64 = base64::encode(der, sizeof der);
    std::string out = "-----BEGIN PUBLIC KEY-----\n";
    // The 44 bytes encode to 60 Base64 characters, so this loop runs once and writes a single
    // line; the step of 64 is the PEM line width.
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    out += "-----END PUBLIC KEY-----\n";
    return out;
}

Result<SigningKey> load_or_create_installation_key(shell::Shell* app) {
    if (!app) return fail("获取应用配置目录失败: no application handle");
    const fs::path dir = app->folders().config;
    if (dir.empty()) return fail("获取应用配置目录失败: the configuration folder is unknown");
    return load_or_create_installation_key(dir);
}

Result<SigningKey> load_or_create_installation_key(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("创建应用配置目录失败: " + ec.message());
    const fs::path marker = dir / kMarkerName;

    if (fs::is_regular_file(marker, ec)) {
        std::ifstream in(marker, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        if (!in && !in.eof()) return fail("读取安装密钥失败: " + std::string(std::strerror(errno)));
        auto found = keyring::lookup(kKeyService, kKeyAccount);
        if (!found) return fail("读取 macOS 钥匙串失败: " + found.error());
        // The marker says a seed was stored, so a missing entry is an error here. Making a new key
        // instead would silently change the installation's identity.
        if (!found->has_value()) return fail("macOS 钥匙串中没有安装密钥");
        WipedString secret{std::move(**found)};
        WipedString text{std::string(text::trim_ascii(secret.s))};
        WipedBytes decoded;
        if (base64::decode_secret(text.s, decoded.b) != base64::Error::None)
            return fail("解析 macOS 安装密钥失败: Invalid padding or symbol in the Base64 text");
        // The copy below writes into a fixed 32-byte buffer, so this length check must come first.
        if (decoded.b.size() != 32) return fail("安装密钥格式无效");
        SeedBuffer seed;
        std::copy(decoded.b.begin(), decoded.b.end(), seed.bytes);
        return SigningKey::from_seed(seed.bytes);
    }

    SeedBuffer seed;
    randombytes_buf(seed.bytes, sizeof seed.bytes);
    SigningKey key = SigningKey::from_seed(seed.bytes);
    WipedString b64{base64::encode_secret(seed.bytes, sizeof seed.bytes)};
    // A failure here returns before the marker exists, so the next call comes back to this branch
    // and draws a new seed.
    if (auto stored = keyring::store(kKeyService, kKeyAccount, b64.s, "Corvane installation key"); !stored) {
        // Reached but refused (a locked collection) differs from no keyring at all.
        if (stored.error().refused) return fail(std::string("写入 macOS 安装密钥失败"));
        return fail("调用 macOS 钥匙串失败: " + stored.error().text);
    }
    // Only once the keyring holds the seed does the marker say so.
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << kMarkerContent;
    // Closing flushes the buffered text, so the stream test after it also catches errors that show
    // up only when the data is written out.
    out.close();
    if (!out) return fail("保存安装密钥失败: " + std::string(std::strerror(errno)));
    return key;
}

}  // namespace corvane::session_runtime
