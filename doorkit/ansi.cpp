// The local ANSI interpreter. Every byte goes to the caller first, so the caller's own
// terminal does the real interpreting; locally we render a fixed subset on the console so
// that the sysop's mirror matches what the caller sees.
#include "doorkit/ansi.h"

#include <algorithm>
#include <array>

#include "doorkit/call.h"
#include "doorkit/dropinfo.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/timer.h"

namespace {

constexpr uint8_t kSpace = 32;
constexpr uint8_t kLastControl = 32;  // control bytes and the space go to DoorLocalControl
constexpr uint8_t kCsiIntroducer = '[';
constexpr uint8_t kPrefixEquals = '=';
constexpr uint8_t kPrefixQuestion = '?';
constexpr uint8_t kMusicIntroducer = 'M';
constexpr uint8_t kSeparator = ';';
constexpr uint8_t kDoubleQuote = '"';
constexpr uint8_t kApostrophe = '\'';
constexpr int kDecimalBase = 10;

// Erase selectors of J and K.
constexpr uint16_t kEraseToEnd = 0;
constexpr uint16_t kEraseToCursor = 1;
constexpr uint16_t kEraseAll = 2;

// SGR parameters.
enum SgrParameter : uint16_t {
  kSgrReset = 0,
  kSgrBright = 1,
  kSgrDim = 2,
  kSgrUnderline = 4,
  kSgrBlink = 5,
  kSgrReverse = 7,
  kSgrNormalIntensity = 22,
  kSgrNoUnderline = 24,
  kSgrNoBlink = 25,
  kSgrNoReverse = 27,
  kSgrForegroundFirst = 30,
  kSgrForegroundLast = 37,
  kSgrBackgroundFirst = 40,
  kSgrBackgroundLast = 47,
};

// A colour text screen has no underline: SGR 4 gives a blue foreground, and SGR 24 a red
// one (the same as 31), not the colour before the 4.
constexpr uint8_t kUnderlineForeground = kBlue;
constexpr uint8_t kNoUnderlineForeground = kRed;
constexpr int kNibbleBits = 4;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to the PC's.
constexpr uint8_t kAnsiToPcColor[8] = {kBlack, kRed, kGreen, kBrown, kBlue, kMagenta, kCyan, kLightGray};

constexpr int kTabStride = 8;
constexpr int kLastTabFrom = 70;  // a tab from further right does nothing

constexpr unsigned kBellHz = 500;
constexpr unsigned kBellToneMs = 50;
constexpr unsigned kBellGapMs = 50;

AnsiInterpreter ansi;

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

bool IsQuote(uint8_t b) { return b == kDoubleQuote || b == kApostrophe; }

// What the ground state shows as it stands: the space too, which DoorLocalControl shows.
bool IsGlyph(uint8_t b) { return b >= kSpace; }

uint8_t SwapNibbles(uint8_t attr) {
  return static_cast<uint8_t>((attr << kNibbleBits) | (attr >> kNibbleBits));
}

void Show(uint8_t b) {
  if (b <= kLastControl) {
    DoorLocalControl(b);
  } else {
    ConWriteChar(b);
  }
}

void BeginSequence() {
  ansi.paramIndex = 1;
  std::fill(std::begin(ansi.params), std::end(ansi.params), uint16_t{0});
  ansi.state = kAnsiCsiEntry;
}

void NextParameter(uint8_t nextState) {
  if (ansi.paramIndex < kAnsiMaxParams) ++ansi.paramIndex;
  ansi.state = nextState;
}

// Window size and the cursor's absolute cell, for the commands that clamp or erase.
struct Where {
  ConsoleWindow window;
  int width;
  int height;
  int col;  // window-relative
  int row;
  int absCol;
  int absRow;
};

Where Locate() {
  Where w{};
  w.window = ConGetWindow();
  w.width = w.window.right - w.window.left + 1;
  w.height = w.window.bottom - w.window.top + 1;
  w.col = ConWhereX();
  w.row = ConWhereY();
  w.absCol = w.window.left + w.col - 1;
  w.absRow = w.window.top + w.row - 1;
  return w;
}

int AtLeastOne(uint16_t n) { return n == 0 ? 1 : n; }

uint8_t Byte(int position) { return static_cast<uint8_t>(position); }

// The sequence's first and second parameters; an absent one is 0.
uint16_t FirstParam() { return ansi.params[1]; }
uint16_t SecondParam() { return ansi.params[2]; }

// Cursor moves stop at the window's edges; a count of 0 moves one.
void CursorUp() {
  const Where w = Locate();
  ConGotoXY(w.col, std::max(1, w.row - AtLeastOne(FirstParam())));
}

void CursorDown() {
  const Where w = Locate();
  ConGotoXY(w.col, std::min(w.height, w.row + AtLeastOne(FirstParam())));
}

void CursorRight() {
  const Where w = Locate();
  ConGotoXY(std::min(w.width, w.col + AtLeastOne(FirstParam())), w.row);
}

void CursorLeft() {
  const Where w = Locate();
  ConGotoXY(std::max(1, w.col - AtLeastOne(FirstParam())), w.row);
}

// Row first, then column, both from 1 and kept inside the window.
void PositionCursor() {
  const Where w = Locate();
  ConGotoXY(std::min(w.width, AtLeastOne(SecondParam())), std::min(w.height, AtLeastOne(FirstParam())));
}

void EraseInWindow() {
  const Where w = Locate();
  const ConsoleWindow& win = w.window;
  switch (FirstParam()) {
    case kEraseToEnd:
      ConClrEol();
      ClearRegion(win.left, Byte(w.absRow + 1), win.right, win.bottom);
      break;
    case kEraseToCursor:
      ClearRegion(win.left, Byte(w.absRow), Byte(w.absCol), Byte(w.absRow));
      ClearRegion(win.left, win.top, win.right, Byte(w.absRow - 1));
      break;
    case kEraseAll: ConClrScr(); break;
    default: break;
  }
}

void EraseInLine() {
  const Where w = Locate();
  const ConsoleWindow& win = w.window;
  switch (FirstParam()) {
    case kEraseToEnd: ConClrEol(); break;
    case kEraseToCursor: ClearRegion(win.left, Byte(w.absRow), Byte(w.absCol - 1), Byte(w.absRow)); break;
    case kEraseAll: ClearRegion(win.left, Byte(w.absRow), win.right, Byte(w.absRow)); break;
    default: break;
  }
}

// The caller's terminal takes a count of 0 as 1. More rows than the window holds change
// nothing further, so the loop stops there.
void RepeatRowOp(void (*op)()) {
  const int count = std::min(AtLeastOne(FirstParam()), Locate().height);
  for (int i = 0; i < count; ++i) op();
}

void InsertLines() { RepeatRowOp(ConInsLine); }
void DeleteLines() { RepeatRowOp(ConDelLine); }

// A rendition: the attribute as it is without reverse video, and reverse video as the bit
// above it. What one SGR parameter does to it: keep the bits of keep, then set those of set.
constexpr unsigned kReverseBit = 0x100;

struct RenditionEffect {
  uint16_t keep;
  uint16_t set;
};

constexpr uint16_t kAllBits = 0x1FF;
constexpr uint16_t kRenditionCount = kSgrBackgroundLast + 1;  // every parameter above changes nothing

// The bits of mask become bits; reverse video stays.
constexpr RenditionEffect Replace(uint8_t mask, uint8_t bits) {
  return {static_cast<uint16_t>(kAllBits & ~mask), bits};
}

constexpr RenditionEffect Reversal(bool on) {
  return {static_cast<uint16_t>(kAllBits & ~kReverseBit), static_cast<uint16_t>(on ? kReverseBit : 0)};
}

constexpr std::array<RenditionEffect, kRenditionCount + 1> RenditionTable() {
  std::array<RenditionEffect, kRenditionCount + 1> table{};
  table.fill(Replace(0, 0));
  for (size_t i = 0; i < std::size(kAnsiToPcColor); ++i) {
    table[kSgrForegroundFirst + i] = Replace(kAttrForegroundMask, kAnsiToPcColor[i]);
    table[kSgrBackgroundFirst + i] =
        Replace(kAttrBackgroundMask, static_cast<uint8_t>(kAnsiToPcColor[i] << kAttrBackgroundShift));
  }
  table[kSgrReset] = {0, kAttrNormal};
  table[kSgrBright] = Replace(kAttrBright, kAttrBright);
  table[kSgrDim] = table[kSgrNormalIntensity] = Replace(kAttrBright, 0);
  table[kSgrUnderline] = Replace(kAttrForegroundMask, kUnderlineForeground);
  table[kSgrNoUnderline] = Replace(kAttrForegroundMask, kNoUnderlineForeground);
  table[kSgrBlink] = Replace(kAttrBlink, kAttrBlink);
  table[kSgrNoBlink] = Replace(kAttrBlink, 0);
  table[kSgrReverse] = Reversal(true);
  table[kSgrNoReverse] = Reversal(false);
  return table;
}

// By parameter; the last entry stands for every parameter past the table.
constexpr std::array<RenditionEffect, kRenditionCount + 1> kRenditions = RenditionTable();

// Each parameter acts on the rendition as the one before left it; the reversal is put back
// at the end, and the console takes the result once.
void SelectRendition() {
  const bool wasReversed = ansi.reverseVideo;
  unsigned rendition = (wasReversed ? SwapNibbles(ConGetAttr()) : ConGetAttr()) | (wasReversed ? kReverseBit : 0);
  for (int i = 1; i <= ansi.paramIndex; ++i) {
    const RenditionEffect& r = kRenditions[std::min(ansi.params[i], kRenditionCount)];
    rendition = (rendition & r.keep) | r.set;
  }
  const auto attr = static_cast<uint8_t>(rendition);
  ansi.reverseVideo = (rendition & kReverseBit) != 0;
  ConSetAttr(ansi.reverseVideo ? SwapNibbles(attr) : attr);
}

void SaveCursor() {
  ansi.savedCol = static_cast<uint16_t>(ConWhereX());
  ansi.savedRow = static_cast<uint16_t>(ConWhereY());
}

void RestoreCursor() { ConGotoXY(ansi.savedCol, ansi.savedRow); }

// Set and reset both switch to the text mode named, 0-3; other modes change nothing.
void SetMode() {
  if (FirstParam() <= kMode80Color) ConTextMode(FirstParam());
}

// The commands, by final byte. Each is taken out of the stream; one that needs ANSI acts
// only while the caller has it, and one with no action is dropped always. A final byte
// not in the table ends the sequence and is shown as a character.
struct AnsiCommand {
  uint8_t final;
  void (*action)();
  bool needsAnsi;
};

constexpr AnsiCommand kCommands[] = {
    {'A', CursorUp, true},        {'B', CursorDown, true},      {'C', CursorRight, true},
    {'D', CursorLeft, true},      {'H', PositionCursor, true},  {'f', PositionCursor, true},
    {'J', EraseInWindow, true},   {'K', EraseInLine, true},     {'L', InsertLines, true},
    {'M', DeleteLines, true},     {'m', SelectRendition, true}, {'s', SaveCursor, true},
    {'u', RestoreCursor, true},   {'h', SetMode, true},         {'l', SetMode, true},
    {'P', nullptr, false},        {'R', nullptr, false},        {'@', nullptr, false},
};

// Each byte's place in kCommands, so that a final byte is found with one look.
constexpr int8_t kNoCommand = -1;
constexpr int kByteValues = 256;

constexpr std::array<int8_t, kByteValues> IndexCommands() {
  std::array<int8_t, kByteValues> index{};
  index.fill(kNoCommand);
  for (size_t i = 0; i < std::size(kCommands); ++i) index[kCommands[i].final] = static_cast<int8_t>(i);
  return index;
}

constexpr std::array<int8_t, kByteValues> kCommandIndex = IndexCommands();

const AnsiCommand* FindCommand(uint8_t final) {
  const int8_t at = kCommandIndex[final];
  return at == kNoCommand ? nullptr : &kCommands[at];
}

void RunCommand(uint8_t final) {
  ansi.state = kAnsiGround;
  const AnsiCommand* command = FindCommand(final);
  if (command == nullptr) {
    Show(final);
  } else if (command->action != nullptr && (!command->needsAnsi || dropInfo.ansiEnabled)) {
    command->action();
  }
}

void FeedSequence(uint8_t b) {
  if (ansi.state == kAnsiCsiEntry && (b == kPrefixEquals || b == kPrefixQuestion)) {
    ansi.state = kAnsiCsiParam;
  } else if (ansi.state == kAnsiCsiEntry && b == kMusicIntroducer) {
    ansi.state = kAnsiMusicSkip;
  } else if (IsDigit(b)) {
    ansi.params[ansi.paramIndex] = static_cast<uint16_t>(b - '0');
    ansi.state = kAnsiCsiNumber;
  } else if (b == kSeparator) {
    NextParameter(kAnsiCsiParam);
  } else if (IsQuote(b)) {
    ansi.quoteChar = b;
    ansi.state = kAnsiCsiQuoted;
  } else {
    RunCommand(b);
  }
}

void FeedNumber(uint8_t b) {
  if (IsDigit(b)) {
    uint16_t& value = ansi.params[ansi.paramIndex];
    value = static_cast<uint16_t>(value * kDecimalBase + (b - '0'));  // wraps modulo 65536
  } else if (b == kSeparator) {
    NextParameter(kAnsiCsiAfterValue);
  } else {
    RunCommand(b);
  }
}

// The next tab stop (9, 17, 25, ...) from column, kept on the window's line.
int TabTarget(int column) {
  int stop = (column - 1) / kTabStride * kTabStride + kTabStride + 1;
  ConsoleWindow window = ConGetWindow();
  int width = window.right - window.left + 1;
  return stop < width ? stop : width;
}

void LocalBell() {
  Sound(kBellHz);
  Delay(kBellToneMs);
  NoSound();
  Delay(kBellGapMs);
}

// What the interpreter makes of a byte once it went to the caller.
void Step(uint8_t b) {
  // Text outside a sequence, most of any screen, skips the dispatch on the state.
  if (ansi.state == kAnsiGround && b > kLastControl) {
    ConWriteChar(b);
    return;
  }
  if (b == kEscape) {
    ansi.state = kAnsiEscape;
    return;
  }
  switch (ansi.state) {
    case kAnsiGround: Show(b); break;
    case kAnsiEscape:
      if (b == kCsiIntroducer) {
        BeginSequence();
      } else {
        ansi.state = kAnsiGround;
        Show(b);
      }
      break;
    case kAnsiCsiEntry:
    case kAnsiCsiParam:
    case kAnsiCsiAfterValue: FeedSequence(b); break;
    case kAnsiCsiQuoted:
      if (b == ansi.quoteChar) ansi.state = kAnsiCsiAfterValue;
      break;
    case kAnsiCsiNumber: FeedNumber(b); break;
    default: break;  // music: dropped until the next ESC
  }
}

// Sends and shows the run of text that starts at at; returns where it ends. Runs in art are
// short (a few glyphs between colour changes): a plain look at each byte, without the
// set-up of a general search.
const uint8_t* WriteText(const uint8_t* at, const uint8_t* end) {
  const uint8_t* textEnd = at;
  while (textEnd != end && IsGlyph(*textEnd)) ++textEnd;
  if (textEnd != at) {
    CallSendBytes({at, textEnd});
    ConWriteRun({at, textEnd});
  }
  return textEnd;
}

// A whole sequence in the bytes at hand, ESC to final byte, read in one pass as Step would
// read it byte by byte; returns where it ends. Null, with nothing sent or done, for one
// that Step is to take: a prefix, music, a quoted string, an ESC inside, or no final
// byte before the end.
const uint8_t* WholeSequence(const uint8_t* at, const uint8_t* end) {
  const uint8_t* p = at + 1;
  if (p == end || *p != kCsiIntroducer) return nullptr;
  ++p;
  if (p == end || *p == kPrefixEquals || *p == kPrefixQuestion || *p == kMusicIntroducer) return nullptr;
  BeginSequence();
  // The parameter and its value being read are kept here, the value stored once it ends. A
  // separator with no digits before it leaves its parameter as it was (0, or past the last
  // one the value before).
  int index = ansi.paramIndex;
  unsigned value = 0;
  bool inNumber = false;
  for (; p != end; ++p) {
    const uint8_t b = *p;
    if (IsDigit(b)) {
      value = (inNumber ? value * kDecimalBase : 0) + (b - '0');
      inNumber = true;
    } else if (b == kSeparator) {
      if (inNumber) ansi.params[index] = static_cast<uint16_t>(value);  // modulo 65536
      if (index < kAnsiMaxParams) ++index;
      inNumber = false;
    } else {
      break;
    }
  }
  if (inNumber) ansi.params[index] = static_cast<uint16_t>(value);
  ansi.paramIndex = static_cast<uint16_t>(index);
  if (p == end || *p == kEscape || (!inNumber && IsQuote(*p))) return nullptr;
  CallSendBytes({at, p + 1});
  RunCommand(*p);
  return p + 1;
}

}  // namespace

void AnsiFeed(uint8_t b) {
  CallSendByte(b);
  Step(b);
}

// Text goes to the caller and the console a run at a time, and a sequence that is whole
// in the bytes is read in one pass; the rest byte by byte.
void AnsiFeedBytes(std::span<const uint8_t> bytes) {
  const uint8_t* at = bytes.data();
  const uint8_t* const end = at + bytes.size();
  while (at != end) {
    if (ansi.state != kAnsiGround) {
      AnsiFeed(*at++);
      continue;
    }
    at = WriteText(at, end);
    if (at == end) break;
    const uint8_t* const sequenceEnd = *at == kEscape ? WholeSequence(at, end) : nullptr;
    if (sequenceEnd != nullptr) {
      at = sequenceEnd;
    } else {
      AnsiFeed(*at++);
    }
  }
}

void AnsiReset() { ansi.state = kAnsiGround; }

void ClearRegion(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  if (right < left || bottom < top) return;
  const ConsoleWindow saved = ConGetWindow();
  const int col = ConWhereX();
  const int row = ConWhereY();
  ConSetWindow(left, top, right, bottom);
  // Each inserted row blanks the rectangle's first row and pushes the rest down inside
  // it, so after one insertion per row the whole rectangle is blank.
  for (int i = top; i <= bottom; ++i) ConInsLine();
  ConRestoreWindow(saved);
  ConGotoXY(col, row);
}

void AnsiStartup() { ansi = AnsiInterpreter{}; }

const AnsiInterpreter& AnsiState() { return ansi; }

void DoorLocalControl(uint8_t b) {
  switch (b) {
    case kBell:
      if (dropInfo.localMode) LocalBell();
      break;
    case kBackspace:
      if (ConWhereX() > 1) {
        ConWriteChar(kBackspace);
        ConWriteChar(kSpace);
        ConWriteChar(kBackspace);
      }
      break;
    case kTab:
      if (ConWhereX() <= kLastTabFrom) ConGotoXY(TabTarget(ConWhereX()), ConWhereY());
      break;
    default:
      ConWriteChar(b);
      break;
  }
}
