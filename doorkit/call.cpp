// One wait for the whole door kit. Each pass looks at the line, the clocks and both
// keyboards in a fixed order and hands back at most one event; between passes the machine
// sleeps until a key, a byte or the clocks' next change.
#include "doorkit/call.h"

#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/remotekeys.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"

namespace {

constexpr int32_t kMinutesPerKey = 5;
// The end's own output: what the caller does not take in this long is dropped.
constexpr uint64_t kEndingStallMs = 3000;
constexpr uint8_t kNoScan = 0;

enum class Phase : uint8_t { kNoCall, kRunning, kEnding };

struct CallState {
  CallScreen screen;
  Phase phase;
  CallEndReason end;  // due or under way
  bool chatOpen;
  bool chatAsked;       // a chat key waits for a prompt
  LimitDue heldWarning;  // a warning waits for a prompt
  uint8_t heldScan;     // the sysop's extended key, read while output waited for room
  int32_t minutesShown;
  bool dropping;  // output to the caller is dropped
};

CallState call;

CallEvent KeyEvent(KeySide side, uint8_t key, bool extended) {
  CallEvent event{};
  event.kind = CallEventKind::kKey;
  event.side = side;
  event.key = key;
  event.extended = extended;
  return event;
}

CallEvent EventOf(CallEventKind kind) {
  CallEvent event{};
  event.kind = kind;
  event.reason = call.end;
  return event;
}

// The end is due: nothing more reaches the caller until the ending phase speaks.
void EndDue(CallEndReason reason) {
  if (reason == CallEndReason::kNone || call.end != CallEndReason::kNone) return;
  call.end = reason;
  call.dropping = true;
}

CallEndReason EndOf(LimitDue due) {
  if (due == LimitDue::kTimeUp) return CallEndReason::kTimeUp;
  return due == LimitDue::kIdleEnd ? CallEndReason::kIdle : CallEndReason::kNone;
}

bool IsChatKey(uint8_t scan) { return scan == kScanF10 || scan == kScanAltC; }

bool Running() { return call.phase == Phase::kRunning; }

void WatchCarrier() {
  if (!DoorCallerGone()) return;
  if (call.end == CallEndReason::kNone) call.end = CallEndReason::kCarrierLost;
  Halt(kExitNormal);
}

void ShowTimeLeftWhenChanged() {
  const int32_t minutes = DoorMinutesLeft();
  if (minutes == call.minutesShown) return;
  call.minutesShown = minutes;
  call.screen.showTimeLeft();
}

// The clocks: an end is returned at once; a warning only to a prompt, else it is held.
bool WatchClocks(CallWaiter waiter, CallEvent& event) {
  const LimitDue due = DoorLimitDue();
  EndDue(EndOf(due));
  if (call.end != CallEndReason::kNone) {
    event = EventOf(CallEventKind::kEnd);
    return true;
  }
  if (due != LimitDue::kNone) call.heldWarning = due;
  ShowTimeLeftWhenChanged();
  if (waiter != CallWaiter::kPrompt || call.heldWarning == LimitDue::kNone) return false;
  event = EventOf(CallEventKind::kWarning);
  event.warning = call.heldWarning;
  call.heldWarning = LimitDue::kNone;
  return true;
}

// A sysop's key without a character. False: acted on here, nothing to hand back.
bool SysopScan(uint8_t scan, CallWaiter waiter, CallEvent& event) {
  switch (scan) {
    case kScanF1: call.screen.toggleHelp(); return false;
    case kScanUp: DoorAddMinutes(kMinutesPerKey); ShowTimeLeftWhenChanged(); return false;
    case kScanDown: DoorAddMinutes(-kMinutesPerKey); ShowTimeLeftWhenChanged(); return false;
    case kScanAltH:
      EndDue(CallEndReason::kSysop);
      event = EventOf(CallEventKind::kEnd);
      return true;
    default: break;
  }
  if (!IsChatKey(scan)) {
    event = KeyEvent(KeySide::kSysop, scan, true);
    return true;
  }
  if (waiter == CallWaiter::kChat || (waiter == CallWaiter::kPrompt && !call.chatOpen)) {
    event = EventOf(CallEventKind::kChat);
    event.key = scan;
    return true;
  }
  // No chat inside a chat; one asked for at the page pause opens at the next prompt.
  if (!call.chatOpen) call.chatAsked = true;
  return false;
}

bool LocalKeyWaits() { return call.heldScan != kNoScan || LocalKeyPressed(); }

bool TakeLocalKey(CallWaiter waiter, CallEvent& event) {
  DoorNoteKey();
  if (call.heldScan != kNoScan) {
    const uint8_t scan = call.heldScan;
    call.heldScan = kNoScan;
    return SysopScan(scan, waiter, event);
  }
  const uint8_t key = LocalReadKey();
  if (key != kKeyNone) {
    event = KeyEvent(KeySide::kSysop, key, false);
    return true;
  }
  return SysopScan(LocalReadKey(), waiter, event);
}

// In local mode the port is never asked.
bool CallerKeyWaits() { return !dropInfo.localMode && RemoteKeyWaits(); }

bool TakeCallerKey(CallEvent& event) {
  DoorNoteKey();
  const uint8_t key = RemoteReadKey();
  if (key == kKeyNone && RemoteScanCodeOwed()) {
    RemoteReadKey();  // his cursor and function keys answer nothing
    return false;
  }
  event = KeyEvent(KeySide::kCaller, key, false);
  return true;
}

bool TakeKey(CallWaiter waiter, CallEvent& event) {
  const bool sysopFirst = waiter == CallWaiter::kChat;
  if (sysopFirst && LocalKeyWaits()) return TakeLocalKey(waiter, event);
  if (CallerKeyWaits()) return TakeCallerKey(event);
  if (LocalKeyWaits()) return TakeLocalKey(waiter, event);
  return false;
}

bool Pass(CallWaiter waiter, CallEvent& event) {
  WatchCarrier();
  if (WatchClocks(waiter, event)) return true;
  // The looks at the line and the keyboard below sleep until a key, a byte or this.
  if (Running()) TimerSetAlarm(DoorLimitsNextChangeMs());
  if (waiter == CallWaiter::kPrompt && call.chatAsked && !call.chatOpen) {
    call.chatAsked = false;
    event = EventOf(CallEventKind::kChat);
    event.key = kScanF10;
    return true;
  }
  return TakeKey(waiter, event);
}

// The sysop's Alt-H while output waits; his other extended key is kept for the next wait.
void WatchSysopWhileSending() {
  uint8_t code = 0;
  if (call.heldScan != kNoScan || !LocalPeekKey(code) || code != kKeyNone) return;
  LocalReadKey();
  const uint8_t scan = LocalReadKey();
  if (scan == kScanAltH) {
    EndDue(CallEndReason::kSysop);
  } else {
    call.heldScan = scan;
  }
}

void WatchWhileSending(uint64_t sinceMs) {
  EndDue(EndOf(DoorLimitEndDue()));
  const uint64_t idleMs = DoorIdleLimitMs();
  if (idleMs != 0 && !call.chatOpen && TimerNowMs() - sinceMs >= idleMs) EndDue(CallEndReason::kIdle);
  WatchSysopWhileSending();
}

uint64_t Earliest(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  return b == 0 || a < b ? a : b;
}

// True when room came; false when the bytes are to be dropped from now on.
bool WaitForRoom() {
  const uint64_t since = TimerNowMs();
  const uint64_t idleMs = DoorIdleLimitMs();
  while (!ComTxHasRoom()) {
    if (DoorCallerGone()) return false;  // the next key wait ends the door
    // The program's own end (a signal, a runtime error) is an ending too.
    if (call.phase == Phase::kEnding || RuntimeEnding()) {
      if (TimerNowMs() - since >= kEndingStallMs) call.dropping = true;
      TimerSetAlarm(since + kEndingStallMs);
    } else {
      WatchWhileSending(since);
      TimerSetAlarm(Earliest(DoorLimitsNextChangeMs(), idleMs == 0 ? 0 : since + idleMs));
    }
    if (call.dropping) return false;
    CpuRelax();
  }
  return true;
}

}  // namespace

void CallStartup(const CallScreen& screen) {
  call = CallState{};
  call.screen = screen;
  call.minutesShown = DoorMinutesLeft();
  TimerSetAlarm(0);
}

void CallBegin() {
  DoorLimitsBegin();
  call.phase = Phase::kRunning;
  call.minutesShown = DoorMinutesLeft();
}

CallEvent CallNextEvent(CallWaiter waiter) {
  CallEvent event{};
  while (!CallPollEvent(waiter, event)) {
  }
  return event;
}

bool CallPollEvent(CallWaiter waiter, CallEvent& event) { return Pass(waiter, event); }

void CallChatOpen(bool open) {
  call.chatOpen = open;
  call.chatAsked = false;
  DoorPauseLimits(open);
}

void CallSendByte(uint8_t b) {
  if (dropInfo.localMode || call.dropping) return;
  if (!ComTxHasRoom() && !WaitForRoom()) return;
  ComPutChar(b);
}

void CallSendBytes(std::span<const uint8_t> bytes) {
  if (dropInfo.localMode || call.dropping) return;
  for (uint8_t b : bytes) CallSendByte(b);
}

void CallEndBegin(CallEndReason reason) {
  if (call.end == CallEndReason::kNone) call.end = reason;
  if (call.phase == Phase::kEnding) return;  // the farewell after the message: one phase
  call.phase = Phase::kEnding;
  call.dropping = false;
  DoorLimitsStop();
  TimerSetAlarm(0);
}

CallEndReason CallHowEnded() { return call.end; }
