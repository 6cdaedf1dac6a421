// The call's clock runs on the machine's millisecond clock, sped up by TESSIV_CLOCK_SPEED,
// and stands still while paused. Every limit is a deadline on it.
#include "doorkit/limits.h"

#include <limits>

#include "doorkit/dropinfo.h"
#include "platform/settings.h"
#include "platform/time_units.h"
#include "platform/timer.h"

namespace {

constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
// Used two ways: the time warning comes this long before the time is up, but the idle warning
// comes when the idle limit is reached and the end follows this much later.
constexpr int64_t kWarningLeadMs = kMsPerMinute;
// BBSes write a day or more (up to 2^31 - 1 seconds) for a caller without a limit.
constexpr double kNoLimitSeconds = kSecondsPerDay;
// The most DoorAddMinutes leaves: 86,340,000 ms, shown as 1439 minutes.
constexpr int64_t kMaxTimeLeftMs = kSecondsPerDay * kMsPerSecond - kMsPerMinute;
constexpr int32_t kDefaultIdleSeconds = 300;
constexpr int32_t kMaxIdleSeconds = kSecondsPerDay;
constexpr int32_t kMaxClockSpeed = 3600;
// The two references below pick entries by index, so the order here matters.
constexpr SettingKey kLimitSettings[] = {
    {"TESSIV_IDLE", kDefaultIdleSeconds, 0, kMaxIdleSeconds},
    {"TESSIV_CLOCK_SPEED", 1, 1, kMaxClockSpeed},
};
constexpr const SettingKey& kIdleSetting = kLimitSettings[0];
constexpr const SettingKey& kClockSpeedSetting = kLimitSettings[1];
const SettingTable limitSettingTable(kLimitSettings);
constexpr int32_t kNoMinutes = -1;

struct LimitSettings {
  int32_t idleSeconds;
  int32_t clockSpeed;
};

// Times are in call ms, sped up and counted from 0 at DoorLimitsBegin, except runningSinceMs. All
// zero means no call and no limits.
struct LimitsState {
  bool running;  // begun and not stopped
  int64_t speed;
  // The call's clock: countedMs before runningSinceMs (machine ms), then running unless paused.
  int64_t countedMs;
  uint64_t runningSinceMs;
  bool paused;
  bool timeLimited;
  int64_t timeEndMs;
  bool timeWarned;
  int64_t idleMs;  // 0: no idle limit
  int64_t lastKeyMs;
  bool idleWarned;
  int64_t idleWarnedAtMs;
};

LimitsState lim;

// The two settings the clocks read, in one place.
LimitSettings ReadLimitSettings() {
  return {SettingNumber(kIdleSetting), SettingNumber(kClockSpeedSetting)};
}

// With countedMs 10,000, 2,000 machine ms since runningSinceMs and speed 60, the call stands at
// 130,000.
int64_t CallMs() {
  if (lim.paused) return lim.countedMs;
  return lim.countedMs + static_cast<int64_t>(TimerNowMs() - lim.runningSinceMs) * lim.speed;
}

int64_t TimeLeftMs(int64_t now) { return lim.timeEndMs - now; }
int64_t IdleWarningDueMs() { return lim.lastKeyMs + lim.idleMs; }
// Once warned, the last minute runs from when the warning was really given, so a late one still
// leaves a full minute. With a 300 s limit and the last key at 100 s, the unwarned end is at 460
// s; warned at 420 s, it is at 480 s.
int64_t IdleEndDueMs() { return lim.idleWarned ? lim.idleWarnedAtMs + kWarningLeadMs : IdleWarningDueMs() + kWarningLeadMs; }

int32_t MinutesLeftAt(int64_t now) {
  const int64_t left = TimeLeftMs(now);
  return left <= 0 ? 0 : static_cast<int32_t>((left + kMsPerMinute - 1) / kMsPerMinute);
}

bool Counting() { return lim.running && !lim.paused; }

int64_t NextDeadline(int64_t now) {
  int64_t next = kNoDeadline;
  if (lim.timeLimited) {
    next = lim.timeWarned ? lim.timeEndMs : lim.timeEndMs - kWarningLeadMs;
    // The minutes left, rounded up, go down by one.
    const int64_t change = lim.timeEndMs - (MinutesLeftAt(now) - 1) * kMsPerMinute;
    // With 150,000 ms left, 3 minutes show, and the change to 2 comes when 120,000 are left.
    if (change < next) next = change;
  }
  if (lim.idleMs != 0) {
    const int64_t idle = lim.idleWarned ? IdleEndDueMs() : IdleWarningDueMs();
    if (idle < next) next = idle;
  }
  return next;
}

}  // namespace

void DoorLimitsStartup() { lim = LimitsState{}; }

void DoorLimitsBegin() {
  DoorLimitsStartup();
  const LimitSettings settings = ReadLimitSettings();
  lim.running = true;
  lim.speed = settings.clockSpeed;
  lim.runningSinceMs = TimerNowMs();
  const double seconds = dropInfo.secondsLeft;
  lim.timeLimited = seconds > 0 && seconds < kNoLimitSeconds;
  if (lim.timeLimited) lim.timeEndMs = static_cast<int64_t>(seconds * kMsPerSecond);
  // A local call keeps the 0 from the reset, which means no idle limit.
  if (!dropInfo.localMode) lim.idleMs = static_cast<int64_t>(settings.idleSeconds) * kMsPerSecond;
}

void DoorLimitsStop() {
  lim.countedMs = CallMs();
  lim.running = false;
}

void DoorNoteKey() {
  if (!lim.running) return;
  lim.lastKeyMs = CallMs();
  lim.idleWarned = false;
}

void DoorPauseLimits(bool paused) {
  if (!lim.running || paused == lim.paused) return;
  // Must come before paused changes, since CallMs depends on it: flipped first, a pause would lose
  // the stretch just run and a resume would count the pause itself.
  lim.countedMs = CallMs();
  lim.paused = paused;
  if (paused) return;
  // The idle clock starts again after a chat: the sysop was there.
  lim.runningSinceMs = TimerNowMs();
  lim.lastKeyMs = lim.countedMs;
  lim.idleWarned = false;
}

LimitDue DoorLimitDue() {
  if (!Counting()) return LimitDue::kNone;
  const int64_t now = CallMs();
  // Ends are tested before warnings, so an overdue call gets no pointless warning. If both
  // warnings are due, the idle one waits for the next call.
  if (lim.timeLimited && TimeLeftMs(now) <= 0) return LimitDue::kTimeUp;
  if (lim.idleWarned && now >= IdleEndDueMs()) return LimitDue::kIdleEnd;
  if (lim.timeLimited && !lim.timeWarned && TimeLeftMs(now) <= kWarningLeadMs) {
    lim.timeWarned = true;
    return LimitDue::kTimeWarning;
  }
  if (lim.idleMs != 0 && !lim.idleWarned && now >= IdleWarningDueMs()) {
    lim.idleWarned = true;
    lim.idleWarnedAtMs = now;
    return LimitDue::kIdleWarning;
  }
  return LimitDue::kNone;
}

LimitDue DoorLimitEndDue() {
  if (!Counting()) return LimitDue::kNone;
  const int64_t now = CallMs();
  if (lim.timeLimited && TimeLeftMs(now) <= 0) return LimitDue::kTimeUp;
  // Marks nothing as given, unlike DoorLimitDue. Without the idleMs test, a call with no idle
  // limit would end a minute after its last key.
  if (lim.idleMs != 0 && now >= IdleEndDueMs()) return LimitDue::kIdleEnd;
  return LimitDue::kNone;
}

uint64_t DoorLimitsNextChangeMs() {
  if (!Counting()) return 0;
  const int64_t next = NextDeadline(CallMs());
  if (next == kNoDeadline) return 0;
  // Rounded up so that the deadline has been reached on waking: 1,000 call ms at speed 60 gives 17
  // machine ms, as 16 would reach only 960.
  const int64_t realMs = (next - lim.countedMs + lim.speed - 1) / lim.speed;
  return lim.runningSinceMs + static_cast<uint64_t>(realMs > 0 ? realMs : 0);
}

// Before DoorLimitsBegin the speed is 0, which must not be divided by.
uint64_t DoorIdleLimitMs() { return static_cast<uint64_t>(lim.idleMs / (lim.speed < 1 ? 1 : lim.speed)); }

bool DoorTimeLimited() { return lim.timeLimited; }

int32_t DoorMinutesLeft() { return lim.timeLimited ? MinutesLeftAt(CallMs()) : kNoMinutes; }

void DoorAddMinutes(int32_t minutes) {
  if (!lim.timeLimited || !lim.running) return;
  const int64_t now = CallMs();
  int64_t left = TimeLeftMs(now) + minutes * kMsPerMinute;
  if (left < 0) left = 0;
  if (left > kMaxTimeLeftMs) left = kMaxTimeLeftMs;
  lim.timeEndMs = now + left;
  // With a minute or less left, a warning already given still holds and is not repeated.
  if (left > kWarningLeadMs) lim.timeWarned = false;
}
