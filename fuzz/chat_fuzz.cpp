// The split-screen chat fed from both halves: the input is a script of the sysop's keys,
// the caller's bytes and a lost carrier, played at the machine's pumps the way a host
// would deliver them. With ANSI on the sysop types on rows 1-11 and the caller on rows
// 13-23: the cursor never leaves them, and rows 12, 24 and 25 are never written, but for
// the sysop's own keys: F1 puts his help row on row 25, and his hang-up ends the call with
// its message on row 24 (Alt-H, or any key read as Alt-H's scan code after a page pause
// took the 0 before it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doorkit/chat.h"
#include "doorkit/dropinfo.h"
#include "fuzz/caller_bytes.h"
#include "fuzz/fuzz_input.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "serial/comdrv.h"
#include "tests/support/door_kit_reset.h"
#include "tests/support/memory_line.h"

namespace {

constexpr int kSysopFirstRow = 1;
constexpr int kSysopLastRow = 11;
constexpr int kCallerFirstRow = 13;
constexpr int kCallerLastRow = 23;
constexpr int kUntouchedRows[] = {12, 24, 25};
constexpr int kStatusRow = 25;
// The untouched rows start as blanks in an attribute the chat never uses (its colours are
// kept off it), so that any write there shows, even a blank one.
constexpr uint8_t kSentinelAttr = 0x00;
constexpr int kColorBits = 0x1F;

constexpr uint8_t kFlagAnsi = 0x01;
constexpr uint8_t kFlagLocal = 0x02;

// Script operations, by the top two bits of an operation byte; any other operation is a
// sysop's key with a character, the next byte.
constexpr uint8_t kOpMask = 0xC0;
constexpr uint8_t kOpSysopExtended = 0x40;  // the next byte is a scan code
constexpr uint8_t kOpCaller = 0x80;         // 1-64 bytes from the caller follow
constexpr uint8_t kOpCarrierLost = 0xFF;
constexpr uint8_t kCountMask = 0x3F;

bool Untouched(int row) {
  for (int col = 1; col <= kMaxColumns; ++col) {
    const ConsoleCell cell = ConCellAt(col, row);
    if (cell.ch != ' ' || cell.attr != kSentinelAttr) return false;
  }
  return true;
}

bool ShowsHelpRow() {
  constexpr std::string_view kHelpStart = " F1 Back";
  for (size_t i = 0; i < kHelpStart.size(); ++i) {
    if (ConCellAt(static_cast<int>(i) + 1, kStatusRow).ch != static_cast<uint8_t>(kHelpStart[i])) return false;
  }
  return true;
}

void CheckScreen() {
  for (int row : kUntouchedRows) {
    const bool sysopsRow = row == kStatusRow && ShowsHelpRow();
    FuzzCheck(Untouched(row) || sysopsRow, "rows 12, 24 and 25 are never written");
  }
  const int row = ConCursorRow();
  FuzzCheck((row >= kSysopFirstRow && row <= kSysopLastRow) || (row >= kCallerFirstRow && row <= kCallerLastRow),
            "the cursor stays in one of the halves");
}

void MarkUntouchedRows() {
  ConSetAttr(kSentinelAttr);
  for (int row : kUntouchedRows) {
    ConSetWindow(1, row, kMaxColumns, row);
    ConClrScr();
  }
  ConSetWindow(1, 1, kMaxColumns, kScreenRows);
  ConSetAttr(kAttrNormal);
}

// Plays the script from the machine's pumps (never a safe point itself), keys one a pump
// (the keyboard holds few); a step after caller bytes waits while the chat takes them.
// The chat may wait for a key instead: a page pause that took the first half of an
// extended key leaves its scan code to be read as a key, and a scan code of 0 then waits
// for one more, as on a PC. When the script is done, Esc ends the chat (an Esc may first
// answer a page pause).
class Script : public HostSource {
 public:
  Script(FuzzInput& in, MemoryLine& line, bool checked) : in_(in), line_(line), callerBytes_(line), checked_(checked) {}

  void Pump() override {
    if (checked_) CheckScreen();
    if (callerBytes_.BeingTaken()) return;
    if (in_.Empty()) {
      KeyboardPushChar(kKeyEsc);
      return;
    }
    const uint8_t op = in_.Byte();
    if (op == kOpCarrierLost) {
      line_.SetCarrier(false);
    } else if ((op & kOpMask) == kOpSysopExtended) {
      KeyboardPushExtended(in_.Byte());
    } else if ((op & kOpMask) == kOpCaller) {
      const uint8_t* bytes = nullptr;
      const size_t n = in_.Take((op & kCountMask) + 1u, bytes);
      if (!dropInfo.localMode) line_.Feed(std::string_view(reinterpret_cast<const char*>(bytes), n));
    } else {
      KeyboardPushChar(in_.Byte());
    }
  }
  int PollFds(pollfd*, int) override { return 0; }

 private:
  FuzzInput& in_;
  MemoryLine& line_;
  CallerBytesWatch callerBytes_;
  bool checked_;
};

// A half's colours, kept off the sentinel attribute.
void ChooseColors(FuzzInput& in, int16_t& foreground, int16_t& background) {
  foreground = static_cast<int16_t>(in.Byte() & kColorBits);
  background = static_cast<int16_t>(in.Below(kLightGray + 1));
  if (foreground == kBlack && background == kBlack) foreground = kLightGray;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RuntimeThrowOnHalt(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  ResetDoorKit();
  // The serial driver's exit hook (its drain and pause) is not the chat's, and would only
  // slow every input that ends the call: the target closes the port itself.
  SetExitHandler(nullptr);
  MemoryLine line;
  MachineWireCom(1, &line);
  uint16_t result = 0;
  ComOpen(1, result);
  FuzzCheck(result == kComOpened, "COM1 opens");

  const uint8_t flags = in.Byte();
  dropInfo.ansiEnabled = (flags & kFlagAnsi) != 0;
  dropInfo.localMode = (flags & kFlagLocal) != 0;
  int16_t colors[4];
  ChooseColors(in, colors[0], colors[1]);
  ChooseColors(in, colors[2], colors[3]);
  MarkUntouchedRows();

  Script script(in, line, dropInfo.ansiEnabled);
  MachineAddSource(&script);
  try {
    SysopChat(colors[0], colors[1], colors[2], colors[3]);
    if (dropInfo.ansiEnabled) CheckScreen();
  } catch (const HaltSignal& halt) {
    FuzzCheck(halt.code == kExitNormal && !line.Inputs().dcd, "the chat ends the program only on a lost carrier");
  }
  MachineRemoveSource(&script);
  ComClose();
  MachineWireCom(1, nullptr);
  return 0;
}
