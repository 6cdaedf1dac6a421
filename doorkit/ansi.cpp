// The local ANSI interpreter. Every byte goes to the caller first, so the caller's own
// terminal does the real interpreting; locally we render a fixed subset on the console so
// that the sysop's mirror matches what the caller sees.
#include "doorkit/ansi.h"

#include <algorithm>
#include <string_view>

#include "doorkit/dropinfo.h"
#include "platform/console.h"
#include "platform/timer.h"
#include "serial/comdrv.h"

namespace {

constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kSpace = 32;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kLastControl = 32;  // control bytes and the space go to DoorLocalControl
constexpr uint8_t kCsiIntroducer = '[';
constexpr uint8_t kPrefixEquals = '=';
constexpr uint8_t kPrefixQuestion = '?';
constexpr uint8_t kMusicIntroducer = 'M';
constexpr uint8_t kSeparator = ';';
constexpr uint8_t kDoubleQuote = '"';
constexpr uint8_t kApostrophe = '\'';
constexpr int kDecimalBase = 10;

// Final bytes of the commands we render.
enum FinalByte : uint8_t {
  kCursorUp = 'A',
  kCursorDown = 'B',
  kCursorRight = 'C',
  kCursorLeft = 'D',
  kCursorPosition = 'H',
  kCursorPositionAlt = 'f',
  kEraseInWindow = 'J',
  kEraseInLine = 'K',
  kInsertLines = 'L',
  kDeleteLines = 'M',
  kSelectRendition = 'm',
  kSaveCursor = 's',
  kRestoreCursor = 'u',
  kSetMode = 'h',
  kResetMode = 'l',
  kIgnoredP = 'P',
  kIgnoredR = 'R',
  kIgnoredAt = '@',
};

// Erase selectors of J and K.
constexpr uint16_t kEraseToEnd = 0;
constexpr uint16_t kEraseToCursor = 1;
constexpr uint16_t kEraseAll = 2;

// SGR parameters.
enum Rendition : uint16_t {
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
constexpr int kBackgroundShift = 4;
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

void MoveCursor(uint8_t final, uint16_t n) {
  const Where w = Locate();
  const int count = AtLeastOne(n);
  switch (final) {
    case kCursorUp: ConGotoXY(w.col, std::max(1, w.row - count)); break;
    case kCursorDown: ConGotoXY(w.col, std::min(w.height, w.row + count)); break;
    case kCursorRight: ConGotoXY(std::min(w.width, w.col + count), w.row); break;
    default: ConGotoXY(std::max(1, w.col - count), w.row); break;
  }
}

void PositionCursor(uint16_t row, uint16_t col) {
  const Where w = Locate();
  ConGotoXY(std::min(w.width, AtLeastOne(col)), std::min(w.height, AtLeastOne(row)));
}

void EraseInWindow(uint16_t n) {
  const Where w = Locate();
  const ConsoleWindow& win = w.window;
  switch (n) {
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

void EraseInLine(uint16_t n) {
  const Where w = Locate();
  const ConsoleWindow& win = w.window;
  switch (n) {
    case kEraseToEnd: ConClrEol(); break;
    case kEraseToCursor: ClearRegion(win.left, Byte(w.absRow), Byte(w.absCol - 1), Byte(w.absRow)); break;
    case kEraseAll: ClearRegion(win.left, Byte(w.absRow), win.right, Byte(w.absRow)); break;
    default: break;
  }
}

// The caller's terminal takes a count of 0 as 1. More rows than the window holds change
// nothing further, so the loop stops there.
void RepeatRowOp(uint16_t n, void (*op)()) {
  const int count = std::min(AtLeastOne(n), Locate().height);
  for (int i = 0; i < count; ++i) op();
}

uint8_t ApplyRendition(uint8_t attr, uint16_t p) {
  if (p >= kSgrForegroundFirst && p <= kSgrForegroundLast) {
    return static_cast<uint8_t>((attr & ~kAttrForegroundMask) | kAnsiToPcColor[p - kSgrForegroundFirst]);
  }
  if (p >= kSgrBackgroundFirst && p <= kSgrBackgroundLast) {
    return static_cast<uint8_t>((attr & ~kAttrBackgroundMask) |
                                (kAnsiToPcColor[p - kSgrBackgroundFirst] << kBackgroundShift));
  }
  switch (p) {
    case kSgrReset: ansi.reverseVideo = false; return kAttrNormal;
    case kSgrBright: return static_cast<uint8_t>(attr | kAttrBright);
    case kSgrDim:
    case kSgrNormalIntensity: return static_cast<uint8_t>(attr & ~kAttrBright);
    case kSgrUnderline: return static_cast<uint8_t>((attr & ~kAttrForegroundMask) | kUnderlineForeground);
    case kSgrNoUnderline: return static_cast<uint8_t>((attr & ~kAttrForegroundMask) | kNoUnderlineForeground);
    case kSgrBlink: return static_cast<uint8_t>(attr | kAttrBlink);
    case kSgrNoBlink: return static_cast<uint8_t>(attr & ~kAttrBlink);
    case kSgrReverse: ansi.reverseVideo = true; return attr;
    case kSgrNoReverse: ansi.reverseVideo = false; return attr;
    default: return attr;
  }
}

// Each parameter acts on the unreversed attribute; the reversal is put back after it.
void SelectRendition() {
  for (int i = 1; i <= ansi.paramIndex; ++i) {
    uint8_t attr = ConGetAttr();
    if (ansi.reverseVideo) attr = SwapNibbles(attr);
    attr = ApplyRendition(attr, ansi.params[i]);
    if (ansi.reverseVideo) attr = SwapNibbles(attr);
    ConSetAttr(attr);
  }
}

void SetMode(uint16_t n) {
  if (n <= kMode80Color) ConTextMode(n);
}

// The final bytes that name a command; any other final byte is shown.
constexpr std::string_view kCommandFinals = "ABCDHfJKLMmsuhl";

bool IsNamedCommand(uint8_t final) {
  return kCommandFinals.find(static_cast<char>(final)) != std::string_view::npos;
}

void RunNamedCommand(uint8_t final, uint16_t n, uint16_t m) {
  switch (final) {
    case kCursorUp:
    case kCursorDown:
    case kCursorRight:
    case kCursorLeft: MoveCursor(final, n); break;
    case kCursorPosition:
    case kCursorPositionAlt: PositionCursor(n, m); break;
    case kEraseInWindow: EraseInWindow(n); break;
    case kEraseInLine: EraseInLine(n); break;
    case kInsertLines: RepeatRowOp(n, ConInsLine); break;
    case kDeleteLines: RepeatRowOp(n, ConDelLine); break;
    case kSelectRendition: SelectRendition(); break;
    case kSaveCursor:
      ansi.savedCol = static_cast<uint16_t>(ConWhereX());
      ansi.savedRow = static_cast<uint16_t>(ConWhereY());
      break;
    case kRestoreCursor: ConGotoXY(ansi.savedCol, ansi.savedRow); break;
    case kSetMode:
    case kResetMode: SetMode(n); break;
    default: break;
  }
}

void RunCommand(uint8_t final) {
  ansi.state = kAnsiGround;
  if (final == kIgnoredP || final == kIgnoredR || final == kIgnoredAt) return;
  if (!IsNamedCommand(final)) {
    Show(final);
    return;
  }
  if (dropInfo.ansiEnabled) RunNamedCommand(final, ansi.params[1], ansi.params[2]);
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
  } else if (b == kDoubleQuote || b == kApostrophe) {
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

}  // namespace

void AnsiFeed(uint8_t b) {
  if (!dropInfo.localMode) ComPutChar(b);
  if (b == kEsc) {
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
