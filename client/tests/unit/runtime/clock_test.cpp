/*
 * Pins down how AppClock's monotonic and wall readings move under test control. advance moves
 * both, jump_wall moves the wall alone, and the wall follows real time until it is held;
 * ManualClock turns manual mode on before a test and off after it.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <thread>

using corvane::runtime::AppClock;
using namespace std::chrono_literals;

namespace {

struct ManualClock : ::testing::Test {
    void SetUp() override { AppClock::set_manual(true); }
    void TearDown() override { AppClock::set_manual(false); }
};

}  // namespace

TEST_F(ManualClock, AHeldWallClockMovesOnlyWithTheTest) {
    AppClock::hold_wall(true);
    const auto wall = AppClock::wall_now();
    const auto mono = AppClock::now();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(AppClock::wall_now(), wall);
    AppClock::advance(250ms);
    AppClock::jump_wall(6s);
    // 250 ms of advance plus the 6 s jump; the 20 ms sleep adds nothing while held.
    EXPECT_EQ(AppClock::wall_now() - wall, 6250ms);
    EXPECT_EQ(AppClock::now() - mono, 250ms);
    // Let go, it runs on from where it stood instead of jumping back.
    AppClock::hold_wall(false);
    const auto released = AppClock::wall_now() - wall;
    EXPECT_GE(released, 6250ms);
    EXPECT_LT(released, 6250ms + 5s);
}

TEST_F(ManualClock, TheWallClockRunsUnlessHeldAndSetManualLetsItGo) {
    const auto wall = AppClock::wall_now();
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(AppClock::wall_now() - wall, 20ms);
    AppClock::hold_wall(true);
    // Manual mode is already on here; switching it on again is enough to drop the hold.
    AppClock::set_manual(true);
    const auto again = AppClock::wall_now();
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(AppClock::wall_now() - again, 20ms);
}
