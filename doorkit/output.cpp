// Output to both sides. The console is written first, then the same bytes are queued to
// the caller one at a time; nothing is buffered here.
#include "doorkit/output.h"

#include <cstdint>
#include <string>

#include "doorkit/ansi.h"
#include "doorkit/call.h"
#include "doorkit/dropinfo.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "serial/comdrv.h"

namespace {

constexpr uint8_t kSpace = 32;
// What a control byte in a name is shown as, on both sides alike.
constexpr uint8_t kControlStandIn = '?';

constexpr uint8_t kPageLength = 23;
constexpr int kMaxGotoColumn = 80;
constexpr int kMaxGotoRow = kScreenRows;

constexpr int16_t kBlinkAbove = 15;   // foregrounds above this blink
constexpr int16_t kBrightAbove = 7;   // what is left above this is bright
constexpr int16_t kForegroundBits = 0x1F;
constexpr int16_t kBackgroundBits = 0x07;
constexpr int16_t kPlainForeground = kLightGray;
constexpr int16_t kPlainBackground = kBlack;

// The caller's scrolling region as the console's window, the caller's rows above the
// status line, and back to the whole screen; the cursor is saved around each, since
// setting a region homes it.
const std::string kLimitScrolling = "\x1b[s\x1b[1;" + std::to_string(kCallerRows) + "r\x1b[u";
// At the end the caller's terminal goes back to the BBS as the door found it: the whole
// screen to scroll in and plain colours.
constexpr const char* kGiveTerminalBack = "\x1b[s\x1b[r\x1b[u\x1b[0m";

constexpr const char* kPausePrompt = "[PAUSE] - Press Any Key";
constexpr int16_t kPausePromptLength = 23;

// ANSI colour numbers of the console colours 0-7.
constexpr const char* kForegroundParts[] = {"30;", "34;", "32;", "36;", "31;", "35;", "33;", "37;"};
constexpr const char* kBackgroundParts[] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};

struct OutputModule {
  DoorOutputState state;
  // The caller's terminal was changed (its scrolling region), so every end gives it back.
  bool terminalOwed;
  ExitHandler nextExit;
};

OutputModule output;

void QueueByte(uint8_t b) { CallSendByte(b); }

void QueueText(const Text& text) {
  for (int i = 0; i < text.size(); ++i) QueueByte(text[i]);
}

void FeedText(const Text& text) { AnsiFeedBytes(text.bytes()); }

// The remote line end is LF then CR. It is sent after the text rather than appended to
// it, so that a text of 254 or 255 bytes still ends its line on the caller's screen.
void FeedLineEnd() {
  AnsiFeed(kLineFeed);
  AnsiFeed(kCarriageReturn);
}

void QueueLineEnd() {
  QueueByte(kLineFeed);
  QueueByte(kCarriageReturn);
}

bool HasEscape(const Text& text) { return text.Contains(kEscape); }

// The carrier, read as the driver's drain reads it, with interrupts off: a read made with
// them on may idle the machine, and a line that is gone would never wake it.
bool LineStillUp() {
  disable();
  const bool up = ComCarrier();
  enable();
  return up;
}

// In the exit chain, ahead of the driver's drain, which then sends it: whatever ended the
// call (the farewell, a limit, a signal, a runtime error) while the line is still up. It
// goes into the transmit ring only where the ring has room for all of it: the end waits
// for no caller, and one who has stopped reading would not see it anyway.
void GiveTerminalBack() {
  SetExitHandler(output.nextExit);
  if (!output.terminalOwed) return;
  output.terminalOwed = false;
  const Text bytes(kGiveTerminalBack);
  if (kComRingSize - ComTxRing().count < bytes.size() || !LineStillUp()) return;
  for (int i = 0; i < bytes.size(); ++i) ComPutChar(bytes[i]);
}

int16_t MaskForeground(int16_t foreground) { return static_cast<int16_t>(foreground & kForegroundBits); }
int16_t MaskBackground(int16_t background) { return static_cast<int16_t>(background & kBackgroundBits); }

// Any key answers; so does the end of the call, which the next prompt acts on.
void WaitAtPause() {
  for (;;) {
    const CallEvent event = CallNextEvent(CallWaiter::kPause);
    switch (event.kind) {
      case CallEventKind::kKey:
      case CallEventKind::kEnd: return;
      case CallEventKind::kChat:
      case CallEventKind::kWarning: break;  // never handed to the pause
    }
  }
}

}  // namespace

void DoorInit() {
  DoorOutputState& s = output.state;
  s.lastForeground = kColorUnknown;
  s.lastBackground = kColorUnknown;
  s.blinkState = kRemoteStateOff;
  s.boldState = kRemoteStateOff;
  dropInfo.localMode = true;
  s.lineCounter = 1;
  s.pageLength = kPageLength;
  s.pauseHook = DoorPause;
  output.terminalOwed = false;
}

void DoorWrite(const Text& text) {
  if (HasEscape(text)) {
    FeedText(text);
    return;
  }
  ConWrite(text);
  QueueText(text);
}

void DoorWriteLn(const Text& text) {
  DoorOutputState& s = output.state;
  if (s.lineCounter > s.pageLength) s.pauseHook();
  if (HasEscape(text)) {
    FeedText(text);
    FeedLineEnd();
  } else {
    ConWriteLn(text);
    QueueText(text);
    QueueLineEnd();
  }
  ++s.lineCounter;
}

Text BuildColorSequence(int16_t foreground, int16_t background) {
  DoorOutputState& s = output.state;
  foreground = MaskForeground(foreground);
  background = MaskBackground(background);
  if (!dropInfo.ansiEnabled) return Text();
  if (foreground == s.lastForeground && background == s.lastBackground) return Text();
  Text sequence;
  sequence.Append(kEscape).Append('[');
  if (foreground == kPlainForeground && background == kPlainBackground) return sequence += "0m";
  int16_t base = foreground;
  bool blink = base > kBlinkAbove;
  if (blink) base = static_cast<int16_t>(base - kBlinkOffset);
  bool bright = base > kBrightAbove;
  if (bright) base = static_cast<int16_t>(base - kAttrBright);
  if (!bright && s.boldState == kRemoteStateOn) {
    sequence += "0;";
    s.boldState = kRemoteStateOff;
  }
  if (!blink && s.blinkState == kRemoteStateOn) {
    if (!sequence.Contains("0;")) sequence += "0;";
    s.blinkState = kRemoteStateOff;
  }
  if (bright) {
    sequence += "1;";
    s.boldState = kRemoteStateOn;
  }
  if (blink) {
    sequence += "5;";
    s.blinkState = kRemoteStateOn;
  }
  sequence += kForegroundParts[base];
  return sequence += kBackgroundParts[background];
}

void DoorColor(int16_t foreground, int16_t background) {
  if (!dropInfo.ansiEnabled) return;
  foreground = MaskForeground(foreground);
  background = MaskBackground(background);
  ConTextColor(foreground);
  ConTextBackground(background);
  if (!dropInfo.localMode) QueueText(BuildColorSequence(foreground, background));
  output.state.lastForeground = static_cast<uint8_t>(foreground);
  output.state.lastBackground = static_cast<uint8_t>(background);
}

void DoorGotoXY(int16_t column, int16_t row) {
  if (!dropInfo.ansiEnabled) return;
  if (column < 1 || column > kMaxGotoColumn || row < 1 || row > kMaxGotoRow) return;
  Text sequence;
  sequence.Append(kEscape).Append('[').Append(DecimalText(row)).Append(';').Append(DecimalText(column)).Append('f');
  ConGotoXY(column, row);
  QueueText(sequence);
  output.state.lineCounter = static_cast<uint8_t>(row);
}

void DoorClearScreen() {
  output.state.lineCounter = 1;
  ConClrScr();
  QueueByte(kFormFeed);
}

void DoorClearEol() {
  if (!dropInfo.ansiEnabled) return;
  Text sequence;
  sequence.Append(kEscape) += "[K";
  QueueText(sequence);
  ConClrEol();
}

void DoorEraseBack(int16_t count) {
  constexpr uint8_t kErase[] = {kBackspace, kSpace, kBackspace};
  for (int16_t i = 0; i < count; ++i) {
    for (uint8_t b : kErase) {
      ConWriteChar(b);
      QueueByte(b);
    }
  }
}

void DoorBeep(bool alsoLocal) {
  if (alsoLocal) ConWriteChar(kBell);
  if (!dropInfo.localMode) {
    QueueByte(kBell);
  } else if (!alsoLocal) {
    ConWriteChar(kBell);
  }
}

void DoorPause() {
  DoorWrite(kPausePrompt);
  WaitAtPause();
  DoorEraseBack(kPausePromptLength);
  output.state.lineCounter = 1;
}

void DoorForgetColor() {
  output.state.lastForeground = kColorUnknown;
  output.state.lastBackground = kColorUnknown;
}

const DoorOutputState& DoorOutput() { return output.state; }

// The console already scrolls in its window; only the caller's terminal is told.
void DoorLimitScrolling() {
  if (!dropInfo.ansiEnabled || dropInfo.localMode) return;
  QueueText(Text(kLimitScrolling));
  if (output.terminalOwed) return;
  output.terminalOwed = true;
  output.nextExit = GetExitHandler();
  SetExitHandler(GiveTerminalBack);
}

void DoorSetLineCounter(uint8_t lineCounter) { output.state.lineCounter = lineCounter; }

bool IsControlByte(uint8_t b) { return b < kSpace || b == kDelete; }

Text PrintableName(const Text& name) {
  Text shown;
  for (int i = 0; i < name.size(); ++i) {
    const uint8_t b = name[i];
    shown.Append(IsControlByte(b) ? kControlStandIn : b);
  }
  return shown;
}
