/*
 * Carries chunked saves from their first byte to the final rename. Sessions sit in a table used
 * under one lock; a chunk is admitted there, written to the session's temporary, and only then
 * added to bytes_written. Bytes arrive either by plain append or through a staging file, a memory
 * ring that the web process writes and this side copies out. Finish takes a session from the table
 * and commits it with fsync and rename. Dropping a session seals its staging file before unlinking
 * the temporary, and notes on disk let a later sweep find temporaries a killed process left.
 */
#include "lib/building_editor/save_sessions.h"

#include "lib/building_editor/staging_ring.h"

#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/util/digest.h"
#include "lib/util/text.h"

#include <fmt/format.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>

namespace corvane::building_editor {

namespace fs = std::filesystem;

// The id becomes part of file names, so slashes and dots are refused along with everything else
// outside ASCII letters, digits, _ and -. Length is 1 to 100 bytes.
bool validate_save_session_id(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    for (unsigned char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

SessionTable::Locked::Locked(SessionTable& table)
    : table_(table), lock_(table.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
    // A poisoned table is not even expired: its sessions may be half changed, so they are left
    // alone until clear().
    usable_ = !table_.poisoned_;
    if (usable_) table_.expire_idle();
}

// Counts exceptions against the number at entry, so only one thrown while the lock was held marks
// the table, not one already unwinding when it was taken. The body runs before lock_ is released,
// so the flag is written under the lock.
SessionTable::Locked::~Locked() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) table_.poisoned_ = true;
}

// Moves the session out and leaves cleanup to the caller: its temporary and staging file are no
// longer found through the table.
std::optional<ChunkedSaveSession> SessionTable::Locked::take(const std::string& id) {
    auto it = table_.sessions_.find(id);
    if (it == table_.sessions_.end()) return std::nullopt;
    ChunkedSaveSession s = std::move(it->second);
    table_.sessions_.erase(it);
    return s;
}

void SessionTable::Locked::unlock() { lock_.unlock(); }

// Has no timer: it runs whenever a usable table is locked, with the mutex already held. Every
// admitted chunk renews last_used, so only sessions without traffic reach the limit.
void SessionTable::expire_idle() {
    const auto now = runtime::AppClock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.last_used > kSessionIdleExpiry) {
            (void)end_handout(it->second);
            remove_quietly(it->second.temporary);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

// Locks the mutex itself, not through Locked, so it works on a poisoned table too, and it is what
// makes one usable again.
void SessionTable::clear() {
    std::lock_guard lock(mutex_);
    for (auto& [id, s] : sessions_) {
        (void)end_handout(s);
        remove_quietly(s.temporary);
    }
    sessions_.clear();
    poisoned_ = false;
}

std::size_t SessionTable::end_sessions_of(const std::string& window) {
    // Sessions started without a window hold an empty name and would all match.
    if (window.empty()) return 0;
    std::lock_guard lock(mutex_);
    if (poisoned_) return 0;
    std::size_t ended = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        ChunkedSaveSession& s = it->second;
        if (s.opened_by != window && s.handed_to != window) {
            ++it;
            continue;
        }
        (void)end_handout(s);
        remove_quietly(s.temporary);
        it = sessions_.erase(it);
        ++ended;
    }
    return ended;
}

void remove_quietly(const fs::path& p) {
    if (p.empty()) return;
    ::unlink(p.c_str());
    forget_temporary(p);
}

namespace {

fs::path notes_folder() {
    const fs::path base = output_store::store_folders().local_data;
    return base.empty() ? fs::path() : base / "save-temporaries";
}

// The name is derived from the path alone: the same temporary gives the same note, so noting it
// again overwrites and forgetting needs no search. Forty hex digits keep the name short however
// long the path is.
fs::path note_of(const fs::path& folder, const fs::path& p) {
    return folder / (sha256_hex(p.native()).substr(0, 40) + ".path");
}

// Only names our sessions give their temporaries: ".{name}.{session id}.part"
// for exports, ".{session id}.part" for walk-through videos.
bool temporary_name(const std::string& name) {
    // More than six characters means at least one between the leading dot and ".part": ".a.part"
    // has seven and passes, "..part" has six and does not.
    return name.size() > 6 && name[0] == '.' && text::ends_with(name, ".part");
}

}  // namespace

void note_temporary(const fs::path& p) {
    const fs::path folder = notes_folder();
    if (folder.empty() || !output_store::create_private_dir(folder).ok()) return;
    const fs::path note = note_of(folder, p);
    // Written under another name and renamed, so a file ending in ".path" is whole. The inner
    // block closes the stream before the rename.
    const fs::path part = note.string() + ".tmp";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << p.native();
        if (!out.flush()) {
            ::unlink(part.c_str());
            return;
        }
    }
    if (::rename(part.c_str(), note.c_str()) != 0) ::unlink(part.c_str());
}

void forget_temporary(const fs::path& p) {
    const fs::path folder = notes_folder();
    if (!folder.empty()) ::unlink(note_of(folder, p).c_str());
}

std::size_t sweep_noted_temporaries(std::chrono::seconds min_age) {
    const fs::path folder = notes_folder();
    if (folder.empty()) return 0;
    const auto cutoff = runtime::AppClock::wall_now() - min_age;
    std::size_t removed = 0, seen = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator() && ++seen <= 10000; it.increment(ec)) {
        const fs::path note = it->path();
        if (!text::ends_with(note.filename().string(), ".path")) {
            ::unlink(note.c_str());  // a note cut short by a kill
            continue;
        }
        std::string target;
        {
            std::ifstream in(note, std::ios::binary);
            // One byte more than the 4096 accepted below: a longer path fills the buffer and is
            // refused, not used cut short.
            char buf[4097];
            in.read(buf, sizeof buf);
            target.assign(buf, static_cast<std::size_t>(in.gcount()));
        }
        const fs::path p(target);
        struct stat st {};
        // The note must carry the hash of the path inside it, so a damaged or renamed note does
        // not lead to another file's removal.
        const bool plausible = target.size() < 4097 && p.is_absolute() &&
                               temporary_name(p.filename().string()) && note_of(folder, p) == note;
        // lstat does not follow links, so a symbolic link under that name is not regular and
        // stays; only the note goes.
        if (!plausible || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ::unlink(note.c_str());  // gone, or not a file we made
            continue;
        }
        const auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (mtime > cutoff) continue;  // an export of a running client may still be writing it
        if (::unlink(p.c_str()) == 0) {
            ++removed;
            ::unlink(note.c_str());
        }
    }
    return removed;
}

Done<> create_empty_file(const fs::path& p) {
    // An old file goes first; O_EXCL then makes the open fail if anything has taken the name
    // again, so the descriptor is of a new, empty file.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(files::errno_text(errno));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(files::errno_text(errno));
    if (::close(fd) != 0) return fail(files::errno_text(errno));
    return {};
}

// at_open ends true only when the open itself failed, which lets append_chunk choose between its
// two messages.
Done<> append_to_file(const fs::path& p, std::string_view bytes, bool& at_open) {
    at_open = true;
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(files::errno_text(errno));
    at_open = false;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(files::errno_text(e));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(files::errno_text(errno));
    return {};
}

// Opens the temporary and creates the memory file; both descriptors pass to the object, whose
// destructor closes them. Sizing must precede the grow and shrink seals, which forbid any later
// change of length.
Result<std::shared_ptr<StagingFile>> StagingFile::create(const std::string& name, const fs::path& temporary) {
    const int tmp = ::open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (tmp < 0) return fail(files::errno_text(errno));
    struct stat st {};
    const bool seen = ::fstat(tmp, &st) == 0;
    if (!seen || !S_ISREG(st.st_mode) || st.st_size != 0) {
        const int e = seen ? EEXIST : errno;
        ::close(tmp);
        return fail(files::errno_text(e));
    }
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The ring's size is fixed from the start: no write beyond it, no cut of it.
    if (fd < 0 || ::ftruncate(fd, off_t(staging_ring::kFileSize)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        ::close(tmp);
        return fail(files::errno_text(e));
    }
    return std::shared_ptr<StagingFile>(new StagingFile(fd, tmp));
}

StagingFile::~StagingFile() {
    ::close(fd_);
    ::close(temporary_);
}

Result<std::uint64_t> StagingFile::size() const {
    // The end comes from the marks in the file; its length is fixed by create and says nothing
    // about what was written.
    const auto marks = staging_ring::read_marks(fd_);
    if (!marks) return fail(files::errno_text(errno));
    return marks->end();
}

namespace {

// Starts the disk's writeback of what was just written, so the flush at finish
// waits only for the last of it.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    (void)::sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace

Done<> StagingFile::take_written(std::uint64_t offset, std::uint64_t length) const {
    // Cuts the temporary back to the counted length, so that a partial copy does not add to it. e
    // is passed by value, so ftruncate cannot change the reported error.
    auto cut_back = [&](int e) {
        (void)::ftruncate(temporary_, off_t(offset));
        return fail(files::errno_text(e));
    };
    if (length > staging_ring::kCapacity) return cut_back(EINVAL);
    // sendfile writes at the output's file position, which must therefore be set; the input
    // position is from, which it advances.
    if (::lseek(temporary_, off_t(offset), SEEK_SET) < 0) return cut_back(errno);
    const staging_ring::Pieces pieces = staging_ring::pieces(offset, length);
    for (const staging_ring::Piece& piece : {pieces.first, pieces.second}) {
        off_t from = off_t(piece.at);
        const off_t end = off_t(piece.at + piece.length);
        while (from < end) {
            const ssize_t n = ::sendfile(temporary_, fd_, &from, std::size_t(end - from));
            if (n < 0 && errno == EINTR) continue;
            // Zero means the source ended early; without this the loop would not end.
            if (n <= 0) return cut_back(n < 0 ? errno : EIO);
        }
    }
    // The ring's pages stay for the next slices; the counted mark frees their place.
    if (!staging_ring::write_counted(fd_, offset + length)) return cut_back(errno);
    start_writeback(temporary_, offset, length);
    return {};
}

Done<> StagingFile::append(std::uint64_t offset, std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(temporary_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            (void)::ftruncate(temporary_, off_t(offset));
            return fail(files::errno_text(e));
        }
        done += std::size_t(n);
    }
    // The web process's next write continues after the chunk.
    if (!staging_ring::write_counted(fd_, offset + bytes.size())) {
        const int e = errno;
        (void)::ftruncate(temporary_, off_t(offset));
        return fail(files::errno_text(e));
    }
    start_writeback(temporary_, offset, bytes.size());
    return {};
}

Done<> StagingFile::seal() const {
    // The kernel refuses the seal while a page of the file is held by a write in
    // progress, after waiting for it a while; a page that goes on writing may hold
    // the next one. A writable mapping makes it refuse every time.
    constexpr int kTries = 4;
    for (int i = 0;; ++i) {
        if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0) return {};
        const int e = errno;
        // Sealed before (a cancel after a failed finish) is fine.
        const int seals = ::fcntl(fd_, F_GET_SEALS);
        if (seals >= 0 && (seals & F_SEAL_WRITE) && (seals & F_SEAL_SEAL)) return {};
        // Only EBUSY is worth another try, and the fourth attempt's failure is returned.
        if (e != EBUSY || i + 1 == kTries) return fail(files::errno_text(e));
    }
}

// The seal comes first and its result is returned; the handout is released even if it failed. A
// session without a staging file succeeds.
Done<> end_handout(ChunkedSaveSession& s) {
    Done<> sealed;
    if (s.staging) sealed = s.staging->seal();
    s.handout.reset();
    return sealed;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, so the sum cannot wrap: with a at max - 5 and b at 10, 10 > 5
    // answers max, and the limit check then sees a large total, not 4.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

namespace {

// The binding's token and offset against the session; nullptr when they hold.
const char* binding_fault(const ChunkedSaveSession& s, const ChunkBinding& binding) {
    // Sizes must be equal before sodium_memcmp, which reads the same count from both. A session
    // without a token, as walk-through videos have, refuses every bound chunk.
    const std::string& want = s.upload_token;
    // Constant time: the comparison must not tell how much of a guess was right.
    if (want.empty() || binding.token.size() != want.size() ||
        sodium_memcmp(binding.token.data(), want.data(), want.size()) != 0)
        return binding.bad_token;
    // With 4096 bytes counted only offset 4096 passes: 0 would repeat data, 8192 would leave a
    // gap.
    if (binding.offset != s.bytes_written) return binding.bad_offset;
    return nullptr;
}

// The one check every chunk passes, whichever way its bytes came: an open
// session of a usable table, the binding when there is one, and the total limit.
// Answers the session, still under the table's lock.
Result<ChunkedSaveSession*> admit_chunk(SessionTable::Locked& locked, const std::string& id, std::uint64_t length,
                                        std::uint64_t total_limit, const char* over_limit,
                                        const SessionTexts& texts, const ChunkBinding* binding) {
    if (!locked.usable()) return fail(std::string(texts.unusable));
    auto it = locked.sessions().find(id);
    if (it == locked.sessions().end()) return fail(std::string(texts.none));
    ChunkedSaveSession& s = it->second;
    if (binding)
        if (const char* fault = binding_fault(s, *binding)) return fail(std::string(fault));
    if (saturating_add(s.bytes_written, length) > total_limit) return fail(std::string(over_limit));
    // Reached only by an admitted chunk, so refused ones do not keep a session alive.
    s.last_used = runtime::AppClock::now();
    return &s;
}

}  // namespace

Result<std::uint64_t> append_chunk(SessionTable& table, const std::string& id,
                                                      std::string_view bytes, std::uint64_t total_limit,
                                                      const char* over_limit, const SessionTexts& texts,
                                                      const ChunkBinding* binding) {
    // The lock is held through the disk write, so two chunks of one session cannot interleave and
    // the offset stays right.
    SessionTable::Locked locked(table);
    auto admitted = admit_chunk(locked, id, bytes.size(), total_limit, over_limit, texts, binding);
    if (!admitted) return fail(std::move(admitted).error());
    ChunkedSaveSession& s = *admitted.value();
    if (s.staging) {
        // A session the web process writes into keeps all its bytes in one place.
        if (auto e = s.staging->append(s.bytes_written, bytes); !e.ok())
            return fail(fmt::format(fmt::runtime(texts.write_failed), e.error()));
    } else {
        bool at_open = false;
        if (auto e = append_to_file(s.temporary, bytes, at_open); !e.ok())
            return fail(fmt::format(fmt::runtime(at_open ? texts.open_failed : texts.write_failed), e.error()));
    }
    // Only a complete write counts.
    s.bytes_written = saturating_add(s.bytes_written, bytes.size());
    return s.bytes_written;
}

Result<std::uint64_t> note_written_chunk(SessionTable& table, const std::string& id,
                                                            const std::string& window, std::uint64_t length,
                                                            std::uint64_t chunk_limit, const char* over_chunk,
                                                            std::uint64_t total_limit, const char* over_limit,
                                                            const SessionTexts& texts, const ChunkBinding& binding) {
    if (length > chunk_limit) return fail(std::string(over_chunk));
    SessionTable::Locked locked(table);
    // Only a session whose descriptor went out, and only to that window.
    if (locked.usable()) {
        auto it = locked.sessions().find(id);
        // An unknown id falls through, so admit_chunk gives the usual message for it.
        if (it != locked.sessions().end() && (!it->second.staging || !it->second.handout || it->second.handed_to != window))
            return fail(std::string(binding.bad_token));
    }
    auto admitted = admit_chunk(locked, id, length, total_limit, over_limit, texts, &binding);
    if (!admitted) return fail(std::move(admitted).error());
    ChunkedSaveSession& s = *admitted.value();
    const std::uint64_t end = s.bytes_written + length;
    // The web process wrote with its own descriptor; a short or failed write
    // leaves the staging file shorter than the chunk claims.
    auto held = s.staging->size();
    if (!held) return fail(fmt::format(fmt::runtime(texts.open_failed), held.error()));
    // With 4096 counted and a length of 1024 the mark must be at least 5120; more is fine, as the
    // web process may be ahead.
    if (held.value() < end) return fail(fmt::format(fmt::runtime(texts.write_failed), files::errno_text(EIO)));
    // Taken now, under the lock: the bytes counted are the bytes the temporary gets.
    if (auto e = s.staging->take_written(s.bytes_written, length); !e.ok())
        return fail(fmt::format(fmt::runtime(texts.write_failed), e.error()));
    s.bytes_written = end;
    return s.bytes_written;
}

std::string mint_upload_token() {
    // sodium_init answers 1 when it has run before, so only a negative value is a failure.
    if (sodium_init() < 0) std::abort();
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    return std::string(hex, sizeof raw * 2);
}

Result<ChunkedSaveSession> take_for_finish(SessionTable& table, const std::string& id,
                                                                const SessionTexts& texts) {
    // The lock ends with the block, so format checks, flush and rename do not hold up other
    // sessions.
    std::optional<ChunkedSaveSession> taken;
    {
        SessionTable::Locked locked(table);
        if (!locked.usable()) return fail(std::string(texts.unusable));
        taken = locked.take(id);
    }
    if (!taken) return fail(std::string(texts.none));
    if (taken->bytes_written == 0) {
        (void)end_handout(*taken);
        remove_quietly(taken->temporary);
        return fail(std::string(texts.empty));
    }
    return std::move(*taken);
}

Done<> cancel_session(SessionTable& table, const std::string& id, const SessionTexts& texts) {
    SessionTable::Locked locked(table);
    if (!locked.usable()) return fail(texts.unusable);
    if (auto s = locked.take(id)) {
        (void)end_handout(*s);
        remove_quietly(s->temporary);
    }
    return {};
}

Done<> commit_over_target(const ChunkedSaveSession& s, const SessionTexts& texts) {
    // The bytes are on disk before the name points at them.
    int fd = ::open(s.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format(fmt::runtime(texts.commit_failed), files::errno_text(errno)));
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    ::close(fd);
    if (!synced) return fail(fmt::format(fmt::runtime(texts.commit_failed), files::errno_text(sync_error)));
    if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
        const int e = errno;
        // These codes mean that what stands at the target cannot be replaced, for example a
        // directory, and choose the message about overwriting.
        const bool in_the_way = e == EISDIR || e == ENOTEMPTY || e == EEXIST;
        return fail(fmt::format(fmt::runtime(in_the_way ? texts.replace_failed : texts.commit_failed),
                           files::errno_text(e)));
    }
    // Makes the rename itself durable. Only then is the note dropped; a failure above returns with
    // it in place, so a sweep can still find the temporary.
    files::sync_dir(s.target.parent_path());
    forget_temporary(s.temporary);
    return {};
}

}  // namespace corvane::building_editor
