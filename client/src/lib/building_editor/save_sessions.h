#pragma once

// The open chunked-save sessions of the building editor (model exports and
// walk-through videos): one table each, one record type, one id rule.

#include "lib/util/result.h"
#include "runtime/clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::building_editor {

namespace fs = std::filesystem;

inline constexpr const char* kBadSessionId = "录像会话标识无效";

// An abandoned session would otherwise hold its place against the open-session
// limit and its temporary on disk until the process ends.
inline constexpr auto kSessionIdleExpiry = std::chrono::minutes(10);

// 1 to 100 bytes of ASCII letters, digits, "_" and "-".
bool validate_save_session_id(std::string_view id);

// Where the window's web process writes a session's bytes itself: an anonymous
// memory file laid out as a ring (staging_ring.h). The web process holds a
// descriptor of it that cannot be taken back, so each counted slice is copied at
// once into the session's temporary (a file the web process never held, written
// only through this), and ending the session seals it: from then on the kernel
// refuses every write, from anywhere. What the web process does to the staging
// file after a count can no longer reach the temporary.
class StagingFile {
public:
    // `temporary` is the session's freshly made, empty temporary.
    static Result<std::shared_ptr<StagingFile>> create(const std::string& name, const fs::path& temporary);
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    int fd() const { return fd_; }
    // The temporary, open for reading and writing.
    int temporary_fd() const { return temporary_; }
    // Where the save's bytes end: counted, or beyond that written by the web process.
    Result<std::uint64_t> size() const;
    // Copies the web process's [offset, offset + length) out of the ring into the
    // temporary at the same offset and moves the counted mark, which frees their
    // place in the ring; on failure the temporary ends at `offset`.
    Done<> take_written(std::uint64_t offset, std::uint64_t length) const;
    // A chunk of the native routes, written into the temporary at `offset`; the
    // counted mark moves past it, so the web process's next write continues after it.
    Done<> append(std::uint64_t offset, std::string_view bytes) const;
    // No write, growth or cut from now on; fails while a writable mapping exists.
    Done<> seal() const;

private:
    StagingFile(int fd, int temporary) : fd_(fd), temporary_(temporary) {}
    int fd_;
    int temporary_;
};

struct ChunkedSaveSession {
    fs::path temporary;
    fs::path target;
    std::string kind;  // export: the extension; video: the MIME type
    std::uint64_t bytes_written = 0;
    runtime::AppClock::time_point last_used{};
    // Minted when the session opens; raw-byte chunks must carry it. Empty: the
    // session takes base64 chunks only.
    std::string upload_token;
    // The direct path: the staging file whose descriptor the window's web process
    // holds, the window it went to, and a guard whose end asks for the descriptor
    // back. Every counted chunk of such a session is in the temporary at once;
    // finishing seals the staging file and checks the temporary.
    std::shared_ptr<StagingFile> staging;
    std::string handed_to;
    std::shared_ptr<void> handout;
    // The window whose document opened the session (empty: unknown); only it can
    // finish it, so the session ends when that document does.
    std::string opened_by;
};

// Seals a session's staging file and asks for its descriptor back: no write
// lands after this, however late the web process hears of it. Empty or the
// system's error text.
Done<> end_handout(ChunkedSaveSession& s);

class SessionTable {
public:
    // Holds the table's lock. When an exception leaves the scope while the lock
    // is held, the table is marked unusable: its state may be half changed.
    class Locked {
    public:
        explicit Locked(SessionTable& table);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        bool usable() const { return usable_; }
        std::map<std::string, ChunkedSaveSession>& sessions() { return table_.sessions_; }
        // Takes the session out of the table; nullopt when there is none.
        std::optional<ChunkedSaveSession> take(const std::string& id);
        void unlock();

    private:
        SessionTable& table_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
        bool usable_ = false;
    };

    // Drops every session and deletes its temporary (tests start from an empty table).
    void clear();
    // Ends every session that `window` opened or holds a descriptor of, as a
    // cancel does; answers how many.
    std::size_t end_sessions_of(const std::string& window);

private:
    friend class Locked;
    void expire_idle();
    std::mutex mutex_;
    bool poisoned_ = false;
    std::map<std::string, ChunkedSaveSession> sessions_;
};

// Removes a session temporary and its note, ignoring errors (a temporary that
// is already gone is fine).
void remove_quietly(const fs::path& p);

// Session temporaries are noted in the local-data folder while they exist, so
// the start after a kill removes the ones this client made, wherever the user
// saved, and nothing else. Noted before the file is made.
void note_temporary(const fs::path& p);
void forget_temporary(const fs::path& p);
// Removes noted temporaries last written before `min_age` ago (by the
// application's wall clock) and the notes of ones already gone. Answers how
// many files were removed.
std::size_t sweep_noted_temporaries(std::chrono::seconds min_age);

// Creates `p` afresh (an old file or link of that name is removed first, so a
// planted link is never followed) and closes it. Empty or the error text.
Done<> create_empty_file(const fs::path& p);
// Appends all of `bytes` to `p` (never through a link). Empty, or the error
// text and whether the failure came at the open (true) or the write (false).
Done<> append_to_file(const fs::path& p, std::string_view bytes, bool& at_open);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The texts a table's commands report; the ones with "{}" take the system's error.
struct SessionTexts {
    const char* unusable;
    const char* none;
    const char* empty;
    const char* open_failed;
    const char* write_failed;
    const char* replace_failed;
    const char* commit_failed;
};

// A raw-byte chunk names the session's token and the offset it continues at,
// so only the page that opened the session writes into it, in order.
struct ChunkBinding {
    std::string_view token;
    std::uint64_t offset = 0;
    const char* bad_token;
    const char* bad_offset;
};

// Appends one decoded chunk under the table's lock and answers the new total.
// With a `total_limit`, a chunk that would pass it fails with `over_limit`.
Result<std::uint64_t> append_chunk(SessionTable& table, const std::string& id,
                                                      std::string_view bytes, std::uint64_t total_limit,
                                                      const char* over_limit, const SessionTexts& texts,
                                                      const ChunkBinding* binding = nullptr);

// Counts a chunk the window's web process wrote into the staging file itself
// (through the descriptor it was handed): same token, offset and limits as
// `append_chunk`, from the window the descriptor went to, and only when the
// staging file holds the bytes. Answers the new total.
Result<std::uint64_t> note_written_chunk(SessionTable& table, const std::string& id,
                                                            const std::string& window, std::uint64_t length,
                                                            std::uint64_t chunk_limit, const char* over_chunk,
                                                            std::uint64_t total_limit, const char* over_limit,
                                                            const SessionTexts& texts, const ChunkBinding& binding);

// 32 random bytes as hex.
std::string mint_upload_token();
// Takes the session out for finishing; one without bytes loses its temporary.
Result<ChunkedSaveSession> take_for_finish(SessionTable& table, const std::string& id,
                                                                const SessionTexts& texts);
// Drops the session (sealing its staging file first) and its temporary; an
// unknown id is no error.
Done<> cancel_session(SessionTable& table, const std::string& id, const SessionTexts& texts);
// Flushes the temporary and renames it over the target: an older file stays
// whole until the new one replaces it. Empty or the error text.
Done<> commit_over_target(const ChunkedSaveSession& s, const SessionTexts& texts);

}  // namespace corvane::building_editor
