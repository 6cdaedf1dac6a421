// The split-screen chat. Both parties' typing is echoed straight to the console and the
// caller; line ends, cursor placement, colours and erasing go through the door output.
#include "doorkit/chat.h"

#include "doorkit/call.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

constexpr int kHalfLines = 11;
constexpr int kLineCapacity = 80;
constexpr int kCallerRowOffset = 12;  // caller line n is screen row n + 12
constexpr int kScrollKeep = 6;        // lines 6-11 stay as lines 1-6 after a scroll
constexpr int kScrollFirstKept = kHalfLines - kScrollKeep + 1;
constexpr int16_t kLineAfterScroll = kScrollKeep + 1;
constexpr int16_t kLastSpaceColumn = 78;
constexpr int16_t kLastCharColumn = 77;
constexpr int kLongWord = 50;  // a word this long stays where it is when the line wraps

constexpr int16_t kDividerRow = 12;
constexpr int kDividerLength = 79;
constexpr int16_t kTitleColumn = 28;
constexpr uint8_t kDividerGlyph = 196;

constexpr uint8_t kSpace = 32;
constexpr uint8_t kFirstPrintable = 33;
constexpr uint8_t kLastPrintable = 254;

struct ChatHalf {
  Text lines[kHalfLines + 1];  // [1..11], each at most 80 characters
  int16_t line;
  int16_t column;  // where the next character stands: the line's length + 1
  Text word;       // the word being typed, a tail of the current line
  int16_t foreground;
  int16_t background;
  int16_t rowOffset;
};

enum HalfIndex { kSysopHalf = 0, kCallerHalf = 1 };

struct ChatState {
  ChatHalf halves[2];
  ChatHalf* active;
  bool stop;
};

ChatState chat;

// The 80-character strings of a half cut anything beyond their capacity.
void StoreCut(Text& to, const Text& from) {
  to = from;
  to.Truncate(kLineCapacity);
}

void AppendCut(Text& to, uint8_t b) {
  if (to.size() < kLineCapacity) to.Append(b);
}

void DropLast(Text& t) { t = LeftString(t, static_cast<int16_t>(t.size() - 1)); }

void EchoByte(uint8_t b) {
  ConWriteChar(b);
  CallSendByte(b);
}

void EchoText(const Text& t) {
  ConWrite(t);
  for (int i = 0; i < t.size(); ++i) CallSendByte(t[i]);
}

Text& CurrentLine(ChatHalf& h) { return h.lines[h.line]; }

void StartHalf(ChatHalf& h, int16_t foreground, int16_t background, int16_t rowOffset) {
  h = ChatHalf{};
  h.line = 1;
  h.column = 1;
  h.foreground = foreground;
  h.background = background;
  h.rowOffset = rowOffset;
}

// Cursor and colours follow the half that types.
void Activate(ChatHalf& h) {
  if (chat.active == &h) return;
  DoorGotoXY(h.column, static_cast<int16_t>(h.line + h.rowOffset));
  DoorColor(h.foreground, h.background);
  chat.active = &h;
}

// The last six lines move to the top and are written again; typing goes on at line 7.
void ScrollHalf(ChatHalf& h) {
  for (int n = kScrollFirstKept; n <= kHalfLines; ++n) h.lines[n - kScrollFirstKept + 1] = h.lines[n];
  for (int n = kScrollKeep + 1; n <= kHalfLines; ++n) h.lines[n].Clear();
  for (int n = 1; n <= kHalfLines; ++n) {
    DoorGotoXY(1, static_cast<int16_t>(n + h.rowOffset));
    DoorClearEol();
  }
  DoorGotoXY(1, static_cast<int16_t>(1 + h.rowOffset));
  for (int n = 1; n <= kScrollKeep; ++n) {
    DoorClearEol();
    DoorWriteLn(h.lines[n]);
  }
  h.line = kLineAfterScroll;
}

void LineAdvance(ChatHalf& h) {
  ++h.line;
  if (h.line > kHalfLines) {
    ScrollHalf(h);
  } else {
    DoorWriteLn("");
  }
}

void TypeSpace(ChatHalf& h) {
  if (h.column <= kLastSpaceColumn) {
    EchoByte(kSpace);
    AppendCut(CurrentLine(h), kSpace);
    ++h.column;
  } else {
    h.column = 1;
    LineAdvance(h);
  }
  h.word.Clear();
}

// The character that passed the line's end is already the last of the word.
void WordWrap(ChatHalf& h, uint8_t b) {
  if (h.word.size() < kLongWord) {
    // The word's shown part and the space before it leave the old line.
    const int16_t erase = static_cast<int16_t>(h.word.size());
    DoorEraseBack(erase);
    Text& old = CurrentLine(h);
    old = LeftString(old, static_cast<int16_t>(old.size() - erase));
    LineAdvance(h);
    StoreCut(CurrentLine(h), h.word);
    EchoText(h.word);
    h.column = static_cast<int16_t>(h.word.size() + 1);
  } else {
    LineAdvance(h);
    h.word.Clear();
    h.word.Append(b);
    StoreCut(CurrentLine(h), h.word);
    EchoByte(b);
    h.column = 2;
  }
}

void TypePrintable(ChatHalf& h, uint8_t b) {
  AppendCut(h.word, b);
  if (h.column <= kLastCharColumn) {
    EchoByte(b);
    AppendCut(CurrentLine(h), b);
    ++h.column;
  } else {
    WordWrap(h, b);
  }
}

void TypeBackspace(ChatHalf& h) {
  if (h.column < 2) return;
  EchoByte(kKeyBackspace);
  EchoByte(kSpace);
  EchoByte(kKeyBackspace);
  --h.column;
  if (!h.word.empty()) DropLast(h.word);
  DropLast(CurrentLine(h));
}

void TypeReturn(ChatHalf& h) {
  LineAdvance(h);
  h.column = 1;
  h.word.Clear();
  CurrentLine(h).Clear();
}

// Erases one more than the line holds; the last erase lands on column 1.
void TypeEraseLine(ChatHalf& h) {
  DoorEraseBack(h.column);
  h.column = 1;
  h.word.Clear();
  CurrentLine(h).Clear();
}

bool IsPrintable(uint8_t b) { return b == kKeyTab || (b >= kFirstPrintable && b <= kLastPrintable); }

void Type(ChatHalf& h, uint8_t b) {
  if (b == kSpace) {
    TypeSpace(h);
  } else if (IsPrintable(b)) {
    TypePrintable(h, b);
  } else if (b == kKeyBackspace) {
    TypeBackspace(h);
  } else if (b == kKeyEnter) {
    TypeReturn(h);
  } else if (b == kKeyCtrlX) {
    TypeEraseLine(h);
  }
}

// The sysop's other extended keys are swallowed; those that act everywhere acted already.
void SysopKey(const CallEvent& event) {
  ChatHalf& h = chat.halves[kSysopHalf];
  Activate(h);
  if (event.key == kKeyEsc && !event.extended) {
    chat.stop = true;
  } else if (!event.extended) {
    Type(h, event.key);
  }
}

void CallerByte(uint8_t b) {
  ChatHalf& h = chat.halves[kCallerHalf];
  Activate(h);
  Type(h, b);
}

// One event a pass, the local keyboard first. F10 ends the chat and Alt-C does nothing;
// at the end of the call the chat gives way to whoever opened it.
void ChatPass() {
  const CallEvent event = CallNextEvent(CallWaiter::kChat);
  switch (event.kind) {
    case CallEventKind::kKey:
      if (event.side == KeySide::kSysop) {
        SysopKey(event);
      } else {
        CallerByte(event.key);
      }
      break;
    case CallEventKind::kChat: chat.stop = event.key == kScanF10; break;
    case CallEventKind::kEnd: chat.stop = true; break;
    case CallEventKind::kWarning: break;  // the clocks stand still in the chat
  }
}

}  // namespace

void SysopChat(int16_t sysopForeground, int16_t sysopBackground, int16_t callerForeground,
               int16_t callerBackground) {
  StartHalf(chat.halves[kSysopHalf], sysopForeground, sysopBackground, 0);
  StartHalf(chat.halves[kCallerHalf], callerForeground, callerBackground, kCallerRowOffset);
  chat.stop = false;
  ChatHalf& sysop = chat.halves[kSysopHalf];
  DoorGotoXY(1, 1);
  DoorColor(sysop.foreground, sysop.background);
  chat.active = &sysop;
  CallChatOpen(true);
  while (!chat.stop) ChatPass();
  CallChatOpen(false);
}

void ChatScreen() {
  DoorColor(kLightGray, kBlack);
  DoorClearScreen();
  DoorGotoXY(1, kDividerRow);
  Text line;
  line.Append(kDividerGlyph);
  for (int i = 0; i < kDividerLength; ++i) DoorWrite(line);
  DoorGotoXY(kTitleColumn, kDividerRow);
  ConTextColor(kWhite);  // the sysop's side only; the caller keeps grey
  DoorWrite("Tessiv Chat Mode");
  SysopChat(kCyan, kBlack, kYellow, kBlack);
}



Text LeftString(const Text& s, int16_t n) {
  Text left = s;
  left.Truncate(n);  // n of 0 or less gives the empty string, above the length all of s
  return left;
}
