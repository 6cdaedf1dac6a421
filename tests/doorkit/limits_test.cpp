// The call's clocks, with time virtual: Delay moves it, so minutes pass at once.
#include "doorkit/limits.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "doorkit/dropinfo.h"
#include "platform/timer.h"
#include "tests/support/door_kit_reset.h"

namespace {

// Times in these tests are in milliseconds, as Delay takes them, while the drop file and
// TESSIV_IDLE give seconds.
constexpr unsigned kSecond = 1000;
constexpr unsigned kMinute = 60 * kSecond;

// The settings under test live in the process environment and the clock mode is global, so both
// are put back on either side of each test. Otherwise a limit or a clock speed set by one test
// would carry over into the next.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorKit();
    unsetenv("TESSIV_IDLE");
    unsetenv("TESSIV_CLOCK_SPEED");
    // A remote caller, since a local session has no idle limit even with TESSIV_IDLE set.
    dropInfo.localMode = false;
  }
  void TearDown() override {
    unsetenv("TESSIV_IDLE");
    unsetenv("TESSIV_CLOCK_SPEED");
    // TheNextChangeIsTheNextDeadline turns the virtual clock off; later tests need it on again to
    // pass hours at once.
    TimerUseVirtualClock(true);
  }

  // Starts the clocks with both inputs already in place. The default "0" switches the idle limit
  // off, so a test of the time left sees one clock alone. A null idle leaves the environment as it
  // stands, which lets a test begin with the variable unset.
  static void Begin(double secondsLeft, const char* idle = "0") {
    dropInfo.secondsLeft = secondsLeft;
    if (idle != nullptr) setenv("TESSIV_IDLE", idle, 1);
    DoorLimitsBegin();
  }

  // What is due after ms more on the clock.
  static LimitDue DueAfter(unsigned ms) {
    // Asking has an effect: a warning is handed out once, so a call that returns one also uses it
    // up.
    Delay(ms);
    return DoorLimitDue();
  }
};

// Minutes are rounded up, so 61 seconds show as 2 and 86399 as 1440. Zero, a negative value or a
// full day and more means no limit, shown as -1.
TEST_F(LimitsTest, TimeLeftFromTheDropFile) {
  const struct {
    double seconds;
    int32_t minutes;  // -1: no limit
  } cases[] = {
      {0, -1},          {-1, -1},         {30, 1},   {60, 1},           {61, 2},
      {120, 2},         {5400, 90},       {86399, 1440}, {86400, -1}, {2147483647.0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    Begin(c.seconds);
    EXPECT_EQ(DoorTimeLimited(), c.minutes >= 0);
    EXPECT_EQ(DoorMinutesLeft(), c.minutes);
    if (c.minutes < 0) EXPECT_EQ(DueAfter(23 * 60 * kMinute), LimitDue::kNone);
  }
}

TEST_F(LimitsTest, TimeRunsOutAfterAWarningAMinuteBefore) {
  Begin(120);
  EXPECT_EQ(DueAfter(59 * kSecond), LimitDue::kNone);
  EXPECT_EQ(DueAfter(kSecond), LimitDue::kTimeWarning);
  EXPECT_EQ(DueAfter(0), LimitDue::kNone) << "a warning is due once";
  // A key restarts the idle clock but buys no time: the end still comes at 60000 + 59999 + 1 =
  // 120000 ms.
  DoorNoteKey();
  EXPECT_EQ(DueAfter(kMinute - 1), LimitDue::kNone);
  EXPECT_EQ(DueAfter(1), LimitDue::kTimeUp);
  EXPECT_EQ(DueAfter(0), LimitDue::kTimeUp) << "an end stays due";
}

TEST_F(LimitsTest, IdleCallerIsWarnedThenDropped) {
  Begin(0, "10");
  EXPECT_EQ(DueAfter(9 * kSecond), LimitDue::kNone);
  EXPECT_EQ(DueAfter(kSecond), LimitDue::kIdleWarning);
  // The key also takes back the pending end. The next warning comes 10 seconds after it and the
  // end at 70 seconds, not 60 seconds after the first warning.
  DoorNoteKey();  // the caller answers: he plays on
  EXPECT_EQ(DueAfter(9 * kSecond), LimitDue::kNone);
  EXPECT_EQ(DueAfter(kSecond), LimitDue::kIdleWarning);
  EXPECT_EQ(DueAfter(kMinute - kSecond), LimitDue::kNone);
  EXPECT_EQ(DueAfter(kSecond), LimitDue::kIdleEnd) << "a minute after the warning";
}

// A caller who stops reading may never be shown a warning: the end counts from his last
// key all the same.
TEST_F(LimitsTest, AnEndIsDueWhetherOrNotItsWarningWasShown) {
  const struct {
    double seconds;
    const char* idle;
    unsigned endsAfterMs;
    LimitDue end;
  } cases[] = {
      {0, "10", 70 * kSecond, LimitDue::kIdleEnd},
      {120, "0", 120 * kSecond, LimitDue::kTimeUp},
      {120, "300", 120 * kSecond, LimitDue::kTimeUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endsAfterMs);
    Begin(c.seconds, c.idle);
    // DoorLimitDue is not called here, so no warning is ever handed out. In the last row the idle
    // end would fall at 300 + 60 seconds, so the call's own 120 seconds win.
    Delay(c.endsAfterMs - 1);
    EXPECT_EQ(DoorLimitEndDue(), LimitDue::kNone);
    Delay(1);
    EXPECT_EQ(DoorLimitEndDue(), c.end);
  }
}

// Text that is no number and negative values fall back to 300 seconds, a huge value is cut to one
// day, and "0" means no idle limit. Local mode overrides whatever is set.
TEST_F(LimitsTest, IdleLimitSettings) {
  const struct {
    const char* setting;  // nullptr: unset
    bool local;
    unsigned warnsAfterMs;  // 0: never within a day
  } cases[] = {
      {nullptr, false, 300 * kSecond}, {"0", false, 0},          {"45", false, 45 * kSecond},
      {"abc", false, 300 * kSecond},   {"-5", false, 300 * kSecond}, {"99999999999", false, 24 * 60 * kMinute},
      {nullptr, true, 0},              {"10", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "unset" : c.setting);
    dropInfo.localMode = c.local;
    // Begin leaves the variable alone for a null setting, so the previous row's value has to go
    // first.
    unsetenv("TESSIV_IDLE");
    Begin(0, c.setting);
    if (c.warnsAfterMs == 0) {
      EXPECT_EQ(DueAfter(24 * 60 * kMinute), LimitDue::kNone);
      EXPECT_EQ(DoorIdleLimitMs(), 0u);
      continue;
    }
    EXPECT_EQ(DoorIdleLimitMs(), c.warnsAfterMs);
    EXPECT_EQ(DueAfter(c.warnsAfterMs - 1), LimitDue::kNone);
    EXPECT_EQ(DueAfter(1), LimitDue::kIdleWarning);
  }
}

TEST_F(LimitsTest, BothClocksStandStillWhilePaused) {
  Begin(120, "30");
  EXPECT_EQ(DueAfter(20 * kSecond), LimitDue::kNone);
  DoorPauseLimits(true);
  EXPECT_EQ(DueAfter(60 * kMinute), LimitDue::kNone);
  EXPECT_EQ(DoorLimitEndDue(), LimitDue::kNone);
  DoorPauseLimits(false);
  EXPECT_EQ(DoorMinutesLeft(), 2) << "100 seconds left";
  // Of the 20 idle seconds before the pause none count: had they been kept, the warning would come
  // after 10. It comes after 30, when 70 seconds of the call remain, so the time warning is not
  // yet in the way.
  EXPECT_EQ(DueAfter(29 * kSecond), LimitDue::kNone) << "the idle clock starts again after the pause";
  EXPECT_EQ(DueAfter(kSecond), LimitDue::kIdleWarning);
}

// Taking time away stops at zero, and a call without a limit stays without one. Adding to 86000
// seconds must not reach a full day, which would read as no limit; 86900 seconds would be 1449
// minutes, but the result stays at 1439.
TEST_F(LimitsTest, TheSysopMovesTheEndFiveMinutesAtATime) {
  const struct {
    double seconds;
    std::vector<int32_t> minutes;
    int32_t left;
  } cases[] = {
      {600, {5}, 15}, {600, {-5, -5}, 0}, {600, {-5, -5, -5}, 0}, {600, {-5, -5, 5}, 5},
      {0, {5}, -1},   {0, {-5}, -1},      {86000, {5, 5, 5}, 1439},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    Begin(c.seconds);
    for (int32_t m : c.minutes) DoorAddMinutes(m);
    EXPECT_EQ(DoorMinutesLeft(), c.left);
    EXPECT_EQ(DoorLimitDue() == LimitDue::kTimeUp, c.left == 0) << "no time left ends the call";
  }
}

TEST_F(LimitsTest, MoreTimeBringsTheWarningBackLater) {
  Begin(60);
  EXPECT_EQ(DueAfter(0), LimitDue::kTimeWarning);
  DoorAddMinutes(5);
  // Added minutes arm the used warning again. With 360 seconds left, 299 seconds bring it to 61
  // and one more to the 60 at which the warning is due.
  EXPECT_EQ(DueAfter(5 * kMinute - kSecond), LimitDue::kNone);
  EXPECT_EQ(DueAfter(kSecond), LimitDue::kTimeWarning);
}

TEST_F(LimitsTest, StoppedClocksHaveNothingDue) {
  Begin(60, "10");
  DoorLimitsStop();
  // Ten minutes is past both the 60 second call and the 70 second idle end, so the silence comes
  // from the stop.
  EXPECT_EQ(DueAfter(10 * kMinute), LimitDue::kNone);
  EXPECT_EQ(DoorLimitEndDue(), LimitDue::kNone);
  EXPECT_EQ(DoorLimitsNextChangeMs(), 0u);
  DoorAddMinutes(5);
  EXPECT_EQ(DoorMinutesLeft(), 0) << "the sysop's minutes no longer count";
}

// A limit is a deadline: the machine is woken for the next one, never polled.
TEST_F(LimitsTest, TheNextChangeIsTheNextDeadline) {
  // The real clock runs on between the calls, so the deadline is checked against a range, from the
  // time read before Begin to the time read after it, with 1 ms for rounding.
  TimerUseVirtualClock(false);
  const struct {
    double seconds;
    const char* idle;
    int64_t dueInMs;  // -1: none
  } cases[] = {
      {3600, "30", 30 * kSecond},
      {3600, "300", 60 * kSecond},  // the minutes left go down from 60 to 59
      {30, "300", 0},             // the warning is due at once
      {0, "0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto before = static_cast<int64_t>(TimerNowMs());
    Begin(c.seconds, c.idle);
    if (c.dueInMs < 0) {
      EXPECT_EQ(DoorLimitsNextChangeMs(), 0u);
      continue;
    }
    const auto next = static_cast<int64_t>(DoorLimitsNextChangeMs());
    EXPECT_GE(next, before + c.dueInMs);
    EXPECT_LE(next, static_cast<int64_t>(TimerNowMs()) + c.dueInMs + 1);
  }
  setenv("TESSIV_CLOCK_SPEED", "60", 1);
  const auto before = static_cast<int64_t>(TimerNowMs());
  // The idle limit is off, so the next change is the step from 60 to 59 minutes: 60 seconds of
  // call time, which pass in one real second at this speed.
  Begin(3600, "0");
  const auto next = static_cast<int64_t>(DoorLimitsNextChangeMs());
  EXPECT_GE(next, before + kSecond) << "a clock 60 times as fast";
  EXPECT_LE(next, static_cast<int64_t>(TimerNowMs()) + kSecond + 1);
}

}  // namespace
