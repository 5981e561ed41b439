// Values handed to coroutines through our wrappers are destroyed exactly once.
//
// GCC 12 destroys an aggregate temporary with a non-trivial member (a closure
// with such captures, a braced struct) twice when it is built inside a
// co_await full-expression. The code names such values first; these cases
// guard the forms it uses, with a value that notices a second destruction.

#include "lib/commands/registry.h"
#include "runtime/runtime.h"
#include "session_runtime/session_command.h"

#include "support/commands.h"
#include "support/run.h"
#include "support/service_fixture.h"

// GCC 12 misreads asio's coroutine frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

using namespace corvane;
namespace sr = corvane::session_runtime;
using test_support::run;

namespace {

// Which tracked values are alive, and how often one went away that was not.
class Ledger {
public:
    void born(const void* p) {
        std::lock_guard lk(m_);
        live_.insert(p);
        ++born_;
    }
    void died(const void* p) {
        std::lock_guard lk(m_);
        if (live_.erase(p) == 0) ++twice_;
    }
    // Something was tracked, nothing is left and nothing died twice.
    void expect_balanced() {
        std::lock_guard lk(m_);
        EXPECT_GT(born_, 0);
        EXPECT_TRUE(live_.empty()) << live_.size() << " value(s) never destroyed";
        EXPECT_EQ(twice_, 0) << "destroyed more often than built";
    }

private:
    std::mutex m_;
    std::set<const void*> live_;
    int born_ = 0;
    int twice_ = 0;
};

// Holds heap memory as well, so a second destruction is also a double free.
class Tracked {
public:
    explicit Tracked(Ledger& l) : ledger_(&l), text_(64, 'x') { ledger_->born(this); }
    Tracked(const Tracked& o) : ledger_(o.ledger_), text_(o.text_) { ledger_->born(this); }
    Tracked(Tracked&& o) noexcept : ledger_(o.ledger_), text_(std::move(o.text_)) { ledger_->born(this); }
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { ledger_->died(this); }

    std::size_t size() const { return text_.size(); }

private:
    Ledger* ledger_;
    std::string text_;
};

asio::awaitable<std::size_t> blocking_with_named_body(Ledger& ledger) {
    auto body = [t = Tracked(ledger)] { return t.size(); };
    co_return co_await runtime::get().blocking(std::move(body));
}

asio::awaitable<Outcome> read_tracked(const Tracked& t, const sr::CommandSession&) {
    co_return Outcome::value(t.size());
}

asio::awaitable<Outcome> session_command_with_named_body(Ledger& ledger) {
    sr::BoundBody body = [t = Tracked(ledger)](const sr::CommandSession& s) { return read_tracked(t, s); };
    co_return co_await sr::session_command(std::move(body));
}

class CoroutineCaptures : public test_support::SignedInTest {};

}  // namespace

TEST(CoroutineCapturesSignedOut, BlockingAndAnUnrunBoundBodyDropTheirCapturesOnce) {
    Ledger ledger;
    EXPECT_EQ(run(blocking_with_named_body(ledger)), 64u);
    sr::reset_for_tests();
    EXPECT_EQ(run(session_command_with_named_body(ledger)).error_text(), sr::kSignedOutText);
    ledger.expect_balanced();
}

TEST_F(CoroutineCaptures, BoundBodiesDropTheirCapturesOnce) {
    Ledger ledger;
    Outcome out = run(session_command_with_named_body(ledger));
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json(), 64);

    // A registered command keeps its body until the table goes away.
    {
        commands::Registry r;
        sr::add_session_command(r, "tracked", {}, [t = Tracked(ledger)](commands::Call&, const sr::CommandSession& s) {
            return read_tracked(t, s);
        });
        for (int i = 0; i < 2; ++i) {
            Outcome answer = test_support::call(r, "tracked", Json::object());
            ASSERT_TRUE(answer.ok()) << answer.error_text();
            EXPECT_EQ(answer.json(), 64);
        }
    }
    ledger.expect_balanced();
}
