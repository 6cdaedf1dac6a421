// The whole door, from its drop file to its end, driven by what a caller and the sysop
// control: the caller's alias in the drop file, the bytes the caller sends on COM1, the
// keys the sysop presses, when the carrier drops, the secret code and what TESSIV.HI
// holds. The screens and instructions are the shipped ones, in a scratch directory in
// memory. Checked at every pump: the cursor stays in the console's window, and nothing
// the door sends the caller opens a string sequence (OSC, DCS, APC, PM, SOS) or resets the
// caller's terminal, whatever a name holds. At the end: the door ended with code 0 (the
// caller quit, the carrier dropped, or the sysop ended a local call), and TESSIV.HI is
// absent or ten whole records.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/dropinfo.h"
#include "fuzz/caller_bytes.h"
#include "fuzz/fuzz_input.h"
#include "game/codegame.h"
#include "game/door.h"
#include "game/scores.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/door_kit_reset.h"
#include "tests/support/memory_line.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDropFile = "DOOR.SYS";
constexpr const char* kShippedFiles[] = {"TESSIV.INS", "TESSIVM.ANS", "TESSIVP.ANS", "TESSIVH.ANS", "TESSIVB.ANS"};
constexpr size_t kTableBytes = sizeof(ScoreEntry) * kScoreSlots;

// The DOOR.SYS lines (from 0) that the input chooses; the rest are the sample's.
constexpr int kComPortLine = 0;
constexpr int kGraphicsLine = 19;
constexpr int kAliasLine = 35;
constexpr size_t kMaxAlias = 40;

constexpr uint8_t kFlagAnsi = 0x01;
constexpr uint8_t kFlagLocal = 0x02;
constexpr uint8_t kFlagScoreFile = 0x04;  // TESSIV.HI is the next 840 bytes

// Every game's code is the same four colours from the input: a script that found them
// once may win again.
constexpr int kCodeValues = 4;
constexpr int kQueuedGames = 16;

// Script operations by the top two bits; the low six count.
constexpr uint8_t kOpMask = 0xC0;
constexpr uint8_t kCountMask = 0x3F;
constexpr uint8_t kOpCaller = 0x00;       // 1-64 bytes from the caller follow
constexpr uint8_t kOpKey = 0x40;          // a sysop's key with a character, the next byte
constexpr uint8_t kOpExtended = 0x80;     // a sysop's key without one: the next byte's scan code
constexpr uint8_t kOpIdle = 0xC0;         // 1-63 pumps with nothing new
constexpr uint8_t kOpCarrierLost = 0xFF;

constexpr uint8_t kLineEnd[] = {kCarriageReturn, kLineFeed};

std::vector<std::string> sampleDropFile;

void ReadSampleDropFile() {
  std::ifstream in(fs::path(TESSIV_DATA_DIR) / "samples" / kDropFile, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == kCarriageReturn) line.pop_back();
    sampleDropFile.push_back(line);
  }
  FuzzCheck(sampleDropFile.size() > kAliasLine, "the sample DOOR.SYS is read");
}

// A byte that would end the alias's line or the file is not the alias's own.
std::string AliasFrom(FuzzInput& in) {
  const uint8_t* bytes = nullptr;
  const size_t n = in.Take(in.Below(kMaxAlias + 1), bytes);
  std::string alias;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    const bool endsLine = b == kLineEnd[0] || b == kLineEnd[1] || b == kEndOfFileMark;
    alias.push_back(static_cast<char>(endsLine ? '.' : b));
  }
  return alias;
}

void WriteDropFile(bool local, bool ansi, const std::string& alias) {
  std::vector<std::string> lines = sampleDropFile;
  lines[kComPortLine] = local ? "COM0:" : "COM1:";
  lines[kGraphicsLine] = ansi ? "GR" : "NG";
  lines[kAliasLine] = alias;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  FuzzWriteFile(kDropFile, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void QueueSecretCode(FuzzInput& in) {
  uint32_t code[kCodeValues];
  for (uint32_t& value : code) value = in.Byte();
  uint32_t queue[kCodeValues * kQueuedGames];
  for (int i = 0; i < kCodeValues * kQueuedGames; ++i) queue[i] = code[i % kCodeValues];
  RandomQueue(queue, kCodeValues * kQueuedGames);
}

void CheckCursor() {
  const ConsoleWindow w = ConGetWindow();
  const int col = ConCursorColumn();
  const int row = ConCursorRow();
  FuzzCheck(col >= w.left && col <= w.right && row >= w.top && row <= w.bottom, "the cursor stays in the window");
}

// Reads what the door sent the caller, a chunk at a time, for the escapes that open a
// string or reset the terminal: ESC then ] P _ ^ X or c.
class CallerStream {
 public:
  void Check(const std::string& sent) {
    for (char c : sent) {
      const auto b = static_cast<uint8_t>(c);
      if (afterEsc_) {
        FuzzCheck(b != ']' && b != 'P' && b != '_' && b != '^' && b != 'X' && b != 'c',
                  "nothing sent to the caller opens a string or resets the terminal");
      }
      afterEsc_ = b == kEscape;
    }
  }

 private:
  bool afterEsc_ = false;
};

// Plays the script at the machine's pumps (never a safe point itself), one step a pump.
// When it is done the carrier drops on a remote call, and a local call is ended as
// SIGTERM ends it.
class Script : public HostSource {
 public:
  Script(FuzzInput& in, MemoryLine& line) : in_(in), line_(line), callerBytes_(line) {}

  void Pump() override {
    CheckCursor();
    stream_.Check(line_.TakeSent());
    if (idlePumps_ > 0) {
      --idlePumps_;
      return;
    }
    if (callerBytes_.BeingTaken()) return;
    if (in_.Empty()) {
      End();
      return;
    }
    const uint8_t op = in_.Byte();
    if (op == kOpCarrierLost) {
      line_.SetCarrier(false);
      return;
    }
    const int count = (op & kCountMask) + 1;
    switch (op & kOpMask) {
      case kOpCaller: {
        const uint8_t* bytes = nullptr;
        const size_t n = in_.Take(static_cast<size_t>(count), bytes);
        line_.Feed(std::string_view(reinterpret_cast<const char*>(bytes), n));
        break;
      }
      case kOpKey: KeyboardPushChar(in_.Byte()); break;
      case kOpExtended: PushExtended(in_.Byte()); break;
      case kOpIdle: idlePumps_ = count; break;
    }
  }
  int PollFds(pollfd*, int) override { return 0; }

 private:
  // A scan code of 0 is no key the sysop's view gives. After a page pause took the 0 in
  // front of it, the door takes it for the start of another extended key and waits for
  // that key's scan code, which a sysop would type and a script never does.
  static void PushExtended(uint8_t scan) {
    if (scan != 0) KeyboardPushExtended(scan);
  }

  void End() {
    if (!dropInfo.localMode) {
      line_.SetCarrier(false);
      return;
    }
    // As the runtime's signal source does: the exit chain expects interrupts on.
    if (InterruptsEnabled() && !RuntimeEnding()) Halt(0);
  }

  FuzzInput& in_;
  MemoryLine& line_;
  CallerBytesWatch callerBytes_;
  CallerStream stream_;
  int idlePumps_ = 0;
};

void CheckScoreFile() {
  std::error_code error;
  const bool exists = fs::exists(kScoreFile, error);
  FuzzCheck(!exists || fs::file_size(kScoreFile) == kTableBytes, "TESSIV.HI is absent or ten records");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Nothing wired from the environment and no view: the target wires COM1 itself.
  for (const char* port : {"TESSIV_COM1", "TESSIV_COM2", "TESSIV_COM3", "TESSIV_COM4"}) setenv(port, "none", 1);
  setenv("TESSIV_CONSOLE", "none", 1);
  ReadSampleDropFile();
  FuzzEnterScratchDirectory();
  for (const char* name : kShippedFiles) fs::copy_file(fs::path(TESSIV_DATA_DIR) / name, name);
  static char program[] = "tessiv";
  static char drop[] = "DOOR.SYS";
  static char* argv[] = {program, drop, nullptr};
  RuntimeStartup(2, argv);
  RuntimeThrowOnHalt(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const bool local = (flags & kFlagLocal) != 0;
  WriteDropFile(local, (flags & kFlagAnsi) != 0, AliasFrom(in));
  std::error_code ignored;
  fs::remove(kScoreFile, ignored);
  if ((flags & kFlagScoreFile) != 0) {
    const uint8_t* table = nullptr;
    const size_t n = in.Take(kTableBytes, table);
    std::vector<uint8_t> file(table, table + n);
    file.resize(kTableBytes);
    FuzzWriteFile(kScoreFile, file.data(), file.size());
  }

  ResetDoorKit();
  // The serial driver's exit hook drains and pauses, as its own tests check; here it would
  // only slow every input: the target closes the port itself.
  SetExitHandler(nullptr);
  GameStartup();
  QueueSecretCode(in);
  MemoryLine line;
  MachineWireCom(1, &line);
  Script script(in, line);
  MachineAddSource(&script);
  try {
    RunDoor();
    Halt(0);
  } catch (const HaltSignal& halt) {
    FuzzCheck(halt.code == kExitNormal, "the door ends with code 0");
  }
  MachineRemoveSource(&script);
  ComClose();
  MachineWireCom(1, nullptr);
  CheckScoreFile();
  return 0;
}
