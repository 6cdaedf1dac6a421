// The call's clock runs on the machine's millisecond clock, sped up by TESSIV_CLOCK_SPEED,
// and stands still while paused. Every limit is a deadline on it: the watch sets the
// machine's alarm for the next one, so a waiting door sleeps until then.
#include "doorkit/limits.h"

#include <limits>

#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "doorkit/savedrows.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "platform/timer.h"

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
constexpr int64_t kWarningLeadMs = kMsPerMinute;
// BBSes write a day or more (up to 2^31 - 1 seconds) for a caller without a limit.
constexpr double kNoLimitSeconds = kSecondsPerDay;
constexpr int64_t kMaxTimeLeftMs = kSecondsPerDay * kMsPerSecond - kMsPerMinute;
constexpr int32_t kDefaultIdleSeconds = 300;
constexpr int32_t kMaxIdleSeconds = kSecondsPerDay;
constexpr int32_t kMaxClockSpeed = 3600;
constexpr SettingKey kLimitSettings[] = {
    {"TESSIV_IDLE", kDefaultIdleSeconds, 0, kMaxIdleSeconds},
    {"TESSIV_CLOCK_SPEED", 1, 1, kMaxClockSpeed},
};
constexpr const SettingKey& kIdleSetting = kLimitSettings[0];
constexpr const SettingKey& kClockSpeedSetting = kLimitSettings[1];
const SettingTable limitSettingTable(kLimitSettings);
constexpr int32_t kNoMinutes = -1;
constexpr unsigned kEndMessagePauseMs = 1500;

constexpr int16_t kWarningRow = 24;
constexpr int16_t kStatusRow = 25;
constexpr uint8_t kStatusAttr = kLightGray << 4 | kBlack;

constexpr const char* kTimeWarning = "One minute of your time is left.";
constexpr const char* kIdleWarning = "Still there? Press a key, or the call ends in a minute.";
constexpr const char* kTimeUp = "Your time for this call is up.";
constexpr const char* kIdleEnd = "No key for too long: the call is ended.";

enum class Warning : uint8_t { kNone, kTime, kIdle };

struct LimitsState {
  bool begun;
  bool ending;
  FarewellHook farewell;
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
  Warning shown;
  Text shownText;
  int16_t shownColumn;
  SavedRows underWarning;
  bool fieldShown;
  bool fieldCovered;
};

LimitsState lim;

int64_t CallMs() {
  if (lim.paused) return lim.countedMs;
  return lim.countedMs + static_cast<int64_t>(TimerNowMs() - lim.runningSinceMs) * lim.speed;
}

int64_t TimeLeftMs(int64_t now) { return lim.timeEndMs - now; }
int64_t IdleWarningDueMs() { return lim.lastKeyMs + lim.idleMs; }
int64_t IdleEndDueMs() { return lim.idleWarnedAtMs + kWarningLeadMs; }

int32_t MinutesLeftAt(int64_t now) {
  const int64_t left = TimeLeftMs(now);
  return left <= 0 ? 0 : static_cast<int32_t>((left + kMsPerMinute - 1) / kMsPerMinute);
}

void DrawTimeLeft() {
  if (!lim.timeLimited || !lim.fieldShown || lim.fieldCovered) return;
  const Text figure = DecimalText(MinutesLeftAt(CallMs())) + Text(" Min Left");
  Text field;
  while (field.size() + figure.size() < kTimeLeftLastColumn - kTimeLeftFirstColumn + 1) field.Append(' ');
  PutLocalText(kTimeLeftFirstColumn, kStatusRow, kStatusAttr, field + figure);
}

void RemoveWarning() {
  if (lim.shown == Warning::kNone) return;
  lim.shown = Warning::kNone;
  // A screen drawn since then owns the row now.
  if (!dropInfo.ansiEnabled || !LocalRowShows(lim.shownColumn, kWarningRow, lim.shownText)) return;
  const CursorState cursor = SaveCursor();
  PaintRows(lim.underWarning);
  RestoreCursor(cursor);
}

void ShowOnWarningRow(const Text& text) {
  lim.shownText = text;
  lim.shownColumn = static_cast<int16_t>((kMaxColumns - text.size()) / 2 + 1);
  const CursorState cursor = SaveCursor();
  SaveRows(lim.underWarning, kWarningRow, kWarningRow);
  DoorGotoXY(1, kWarningRow);
  DoorColor(kLightGray, kBlack);
  DoorClearEol();
  DoorGotoXY(lim.shownColumn, kWarningRow);
  DoorColor(kWhite, kRed);
  DoorWrite(text);
  RestoreCursor(cursor);
}

void ShowWarning(Warning warning, const char* text) {
  RemoveWarning();
  lim.shown = warning;
  if (dropInfo.ansiEnabled) {
    ShowOnWarningRow(text);
  } else {
    DoorWrite(Text("\n\r") + Text(text) + Text("\n\r"));
  }
}

int64_t NextDeadline(int64_t now) {
  int64_t next = kNoDeadline;
  if (lim.timeLimited) {
    next = lim.timeWarned ? lim.timeEndMs : lim.timeEndMs - kWarningLeadMs;
    // The field changes when the minutes left, rounded up, go down by one.
    if (lim.fieldShown) {
      const int64_t change = lim.timeEndMs - (MinutesLeftAt(now) - 1) * kMsPerMinute;
      if (change < next) next = change;
    }
  }
  if (lim.idleMs != 0) {
    const int64_t idle = lim.idleWarned ? IdleEndDueMs() : IdleWarningDueMs();
    if (idle < next) next = idle;
  }
  return next;
}

void SetAlarm(int64_t now) {
  const int64_t next = NextDeadline(now);
  if (next == kNoDeadline) {
    TimerSetAlarm(0);
    return;
  }
  const int64_t realMs = (next - lim.countedMs + lim.speed - 1) / lim.speed;
  TimerSetAlarm(lim.runningSinceMs + static_cast<uint64_t>(realMs > 0 ? realMs : 0));
}

bool Watching() { return lim.begun && !lim.ending && !lim.paused; }

}  // namespace

void DoorLimitsStartup() {
  lim = LimitsState{};
  TimerSetAlarm(0);
  DoorHookLimits(DoorWatchLimits, DoorNoteKey);
}

void DoorLimitsBegin(FarewellHook farewell) {
  DoorLimitsStartup();
  lim.begun = true;
  lim.farewell = farewell;
  lim.speed = SettingNumber(kClockSpeedSetting);
  lim.runningSinceMs = TimerNowMs();
  const double seconds = dropInfo.secondsLeft;
  lim.timeLimited = seconds > 0 && seconds < kNoLimitSeconds;
  if (lim.timeLimited) lim.timeEndMs = static_cast<int64_t>(seconds * kMsPerSecond);
  if (!dropInfo.localMode) {
    lim.idleMs = static_cast<int64_t>(SettingNumber(kIdleSetting)) * kMsPerSecond;
  }
  SetAlarm(0);
}

void DoorLimitsStop() {
  lim.ending = true;
  TimerSetAlarm(0);
}

bool DoorCallEnding() { return lim.ending; }

void DoorWatchLimits() {
  if (!Watching()) return;
  const int64_t now = CallMs();
  if (lim.timeLimited && TimeLeftMs(now) <= 0) DoorEndCall(kTimeUp);
  if (lim.idleWarned && now >= IdleEndDueMs()) DoorEndCall(kIdleEnd);
  if (lim.timeLimited && !lim.timeWarned && TimeLeftMs(now) <= kWarningLeadMs) {
    lim.timeWarned = true;
    ShowWarning(Warning::kTime, kTimeWarning);
  }
  if (lim.idleMs != 0 && !lim.idleWarned && now >= IdleWarningDueMs()) {
    lim.idleWarned = true;
    lim.idleWarnedAtMs = now;
    ShowWarning(Warning::kIdle, kIdleWarning);
  }
  DrawTimeLeft();
  SetAlarm(now);
}

void DoorNoteKey() {
  if (!lim.begun || lim.ending) return;
  lim.lastKeyMs = CallMs();
  lim.idleWarned = false;
  RemoveWarning();
}

void DoorPauseLimits(bool paused) {
  if (!lim.begun || paused == lim.paused) return;
  lim.countedMs = CallMs();
  lim.paused = paused;
  if (paused) {
    TimerSetAlarm(0);
    return;
  }
  // The idle clock starts again after a chat: the sysop was there.
  lim.runningSinceMs = TimerNowMs();
  lim.lastKeyMs = lim.countedMs;
  lim.idleWarned = false;
}

bool DoorTimeLimited() { return lim.timeLimited; }

int32_t DoorMinutesLeft() { return lim.timeLimited ? MinutesLeftAt(CallMs()) : kNoMinutes; }

void DoorAddMinutes(int32_t minutes) {
  if (!lim.timeLimited || lim.ending) return;
  const int64_t now = CallMs();
  int64_t left = TimeLeftMs(now) + minutes * kMsPerMinute;
  if (left < 0) left = 0;
  if (left > kMaxTimeLeftMs) left = kMaxTimeLeftMs;
  lim.timeEndMs = now + left;
  if (left > kWarningLeadMs) {
    lim.timeWarned = false;
    if (lim.shown == Warning::kTime) RemoveWarning();
  }
  DrawTimeLeft();
  if (Watching()) SetAlarm(now);
}

void DoorShowTimeLeft() {
  lim.fieldShown = true;
  DrawTimeLeft();
}

void DoorCoverStatusLine(bool covered) {
  lim.fieldCovered = covered;
  DrawTimeLeft();
}

void DoorEndCall(const Text& message) {
  RemoveWarning();
  DoorLimitsStop();
  if (dropInfo.ansiEnabled) {
    ShowOnWarningRow(message);
  } else {
    DoorWrite(Text("\n\r") + message + Text("\n\r"));
  }
  Delay(kEndMessagePauseMs);
  if (lim.farewell != nullptr) lim.farewell();
  Halt(kExitCallEnded);
}
