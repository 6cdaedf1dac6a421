// The local ANSI interpreter over random console states: the first bytes choose the text
// mode, a window, the cursor, the attribute and the door's local/ANSI switches; the rest
// is the stream. After every byte the console must still be coherent, and the same stream
// fed again in pieces must end in the same state as byte by byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "fuzz/fuzz_input.h"
#include "platform/console.h"
#include "tests/support/console_snapshot.h"
#include "tests/support/door_kit_reset.h"

namespace {

constexpr int kModeCount = 4;
constexpr int kNarrowColumns = 40;
constexpr uint8_t kFlagLocal = 0x01;
constexpr uint8_t kFlagAnsi = 0x02;

// A span first..last inside 1..limit, mostly valid so that the window is usually taken.
void ChooseSpan(FuzzInput& in, int limit, int& first, int& last) {
  first = 1 + in.Below(limit);
  last = first + in.Below(limit - first + 1);
}

void ChooseConsole(FuzzInput& in) {
  ConTextMode(in.Below(kModeCount));
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  ChooseSpan(in, ConColumns(), left, right);
  ChooseSpan(in, kScreenRows, top, bottom);
  ConSetWindow(left, top, right, bottom);
  const int x = 1 + in.Byte();
  const int y = 1 + in.Byte();
  ConGotoXY(x, y);
  ConSetAttr(in.Byte());
  const uint8_t flags = in.Byte();
  dropInfo.localMode = (flags & kFlagLocal) != 0;
  dropInfo.ansiEnabled = (flags & kFlagAnsi) != 0;
}

void CheckConsole() {
  const int columns = ConColumns();
  FuzzCheck(columns == kNarrowColumns || columns == kMaxColumns, "40 or 80 columns");
  FuzzCheck((ConMode() <= kMode40Color) == (columns == kNarrowColumns), "columns follow the mode");
  const ConsoleWindow w = ConGetWindow();
  FuzzCheck(w.left >= 1 && w.left <= w.right && w.right <= columns, "window columns on the screen");
  FuzzCheck(w.top >= 1 && w.top <= w.bottom && w.bottom <= kScreenRows, "window rows on the screen");
  const int x = ConWhereX();
  const int y = ConWhereY();
  FuzzCheck(x >= 1 && x <= w.right - w.left + 1, "cursor column inside the window");
  FuzzCheck(y >= 1 && y <= w.bottom - w.top + 1, "cursor row inside the window");
  FuzzCheck(ConCursorColumn() == w.left + x - 1 && ConCursorRow() == w.top + y - 1,
            "absolute cursor matches the relative one");
}

constexpr size_t kLongestPiece = 16;

bool SameInterpreter(const AnsiInterpreter& a, const AnsiInterpreter& b) {
  return a.state == b.state && a.paramIndex == b.paramIndex &&
         std::equal(std::begin(a.params), std::end(a.params), std::begin(b.params)) && a.quoteChar == b.quoteChar &&
         a.reverseVideo == b.reverseVideo && a.savedCol == b.savedCol && a.savedRow == b.savedRow;
}

// The stream again, from the same console, in pieces of 1 to 16 bytes, their lengths
// varying with what is left.
void FeedInPieces(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  ResetDoorKit();
  ChooseConsole(in);
  while (!in.Empty()) {
    const uint8_t* piece = nullptr;
    const size_t length = in.Take(1 + in.Remaining() % kLongestPiece, piece);
    AnsiFeedBytes({piece, length});
    CheckConsole();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  ResetDoorKit();
  ChooseConsole(in);
  CheckConsole();
  while (!in.Empty()) {
    AnsiFeed(in.Byte());
    CheckConsole();
  }
  const ConsoleSnapshot console = TakeConsoleSnapshot();
  const AnsiInterpreter interpreter = AnsiState();
  const int bells = ConBellCount();
  FeedInPieces(data, size);
  FuzzCheck(TakeConsoleSnapshot() == console, "pieces leave the console as bytes do");
  FuzzCheck(SameInterpreter(AnsiState(), interpreter), "pieces leave the interpreter as bytes do");
  FuzzCheck(ConBellCount() == bells, "pieces ring the bell as bytes do");
  return 0;
}
