#include "lib/building_editor/save_sessions.h"
#include "../support/done.h"

#include "../output_store/support.h"

#include <functional>
#include <stdexcept>

using namespace corvane;
using namespace corvane::output_store_test;
namespace be = corvane::building_editor;

namespace {

const be::SessionTexts kTexts{"unusable", "none", "empty", "open {}", "write {}", "replace {}", "commit {}"};

// Every command's way into the table, answering its error text (empty when it went through).
using Step = std::function<std::string(be::SessionTable&)>;

std::string text_of(const corvane::Result<std::uint64_t>& v) {
    return !v.ok() ? v.error() : "";
}

struct Entry {
    const char* name;
    Step step;
};

const Entry kEntries[] = {
    {"append", [](be::SessionTable& t) { return text_of(be::append_chunk(t, "s", "abc", 100, "over", kTexts)); }},
    {"finish",
     [](be::SessionTable& t) {
         auto v = be::take_for_finish(t, "s", kTexts);
         return !v.ok() ? v.error() : "";
     }},
    {"cancel", [](be::SessionTable& t) { return test_support::error_text(be::cancel_session(t, "s", kTexts)); }},
    {"lock",
     [](be::SessionTable& t) {
         be::SessionTable::Locked locked(t);
         return std::string(locked.usable() ? "" : "unusable");
     }},
};

class SessionTableTest : public StoreTest {
protected:
    // One open session "s" with a temporary holding one byte.
    void open_session() {
        be::SessionTable::Locked locked(table);
        ASSERT_TRUE(locked.usable());
        write_all(temporary(), "x");
        locked.sessions()["s"] = be::ChunkedSaveSession{temporary(), root / "target", "glb", 1,
                                                           runtime::AppClock::now()};
    }
    fs::path temporary() const { return root / ".s.part"; }
    // Throws out of a scope holding the lock, after unlocking it when `unlock_first`.
    void throw_under_lock(bool unlock_first) {
        try {
            be::SessionTable::Locked locked(table);
            locked.sessions()["half"];  // a change the throw leaves half made
            if (unlock_first) locked.unlock();
            throw std::runtime_error("disk gone");
        } catch (const std::runtime_error&) {
        }
    }
    be::SessionTable table;
};

}  // namespace

TEST_F(SessionTableTest, AnErrorUnderTheLockMakesTheTableUnusableUntilCleared) {
    for (const auto& e : kEntries) {
        table.clear();
        open_session();
        throw_under_lock(false);
        // Every entry answers the table's own text and touches nothing.
        EXPECT_EQ(e.step(table), "unusable") << e.name;
        EXPECT_EQ(e.step(table), "unusable") << e.name << ", again";
        EXPECT_EQ(read_all(temporary()), "x") << e.name;
        // Clearing (a fresh start) drops the sessions with their temporaries and makes it usable again.
        table.clear();
        EXPECT_FALSE(fs::exists(temporary())) << e.name;
        open_session();
        EXPECT_EQ(e.step(table), "") << e.name << ", after clear";
    }
}

TEST_F(SessionTableTest, ErrorsOutsideTheLockLeaveTheTableUsable) {
    for (const auto& e : kEntries) {
        table.clear();
        open_session();
        // Thrown after the lock was given up, or an error answered as a text under it.
        throw_under_lock(true);
        EXPECT_EQ(text_of(be::append_chunk(table, "s", "too long", 4, "over", kTexts)), "over");
        EXPECT_EQ(e.step(table), "") << e.name;
    }
    // A throw that starts outside the lock and passes through a locked scope is not the lock's.
    try {
        struct Unwinder {
            be::SessionTable& t;
            ~Unwinder() {
                be::SessionTable::Locked locked(t);
                EXPECT_TRUE(locked.usable());
            }
        } u{table};
        throw std::runtime_error("before the lock");
    } catch (const std::runtime_error&) {
    }
    be::SessionTable::Locked locked(table);
    EXPECT_TRUE(locked.usable());
}
