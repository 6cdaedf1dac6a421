// Screen files played to both sides, in a scratch directory.
#include "doorkit/screenfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/memory_line.h"
#include "tests/support/door_kit_reset.h"

namespace {

namespace fs = std::filesystem;

const std::string E = "\x1b";
constexpr const char* kFile = "TESTSCR.ANS";

// Each test runs in its own scratch directory, so the relative name kFile cannot meet a file left
// by another test. Tests that call OpenCaller check both the bytes on the line and the console
// grid; the others have no caller and check only the local side.
class ScreenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    char pattern[] = "/tmp/tessiv-screenfile-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array, and dir_ takes
    // the name only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
    ResetDoorKit();
    dropInfo.ansiEnabled = true;
  }
  void TearDown() override {
    RuntimeThrowOnHalt(false);
    RuntimeResetForTests();  // a halt in the test must not reach the next one
    ComClose();
    MachineWireCom(1, nullptr);
    // The working directory moves back before the scratch directory is deleted, so the next SetUp
    // can still read a valid current path.
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  void OpenCaller() {
    MachineWireCom(1, &line_);
    uint16_t result = 0;
    ComOpen(1, result);
    ASSERT_EQ(result, kComOpened);
    dropInfo.localMode = false;
  }
  // Waits for the transmit ring to drain, then takes the bytes off the line, so a second call
  // returns only what was sent since the first.
  std::string Sent() {
    while (!ComTxEmpty()) CpuRelax();
    for (int i = 0; i < 4; ++i) CpuRelax();  // the last byte leaves the UART
    return line_.TakeSent();
  }
  // The caller's byte is in the receive ring.
  void CallerTypes(const std::string& bytes) {
    line_.Feed(bytes);
    while (ComRxRing().count < bytes.size()) CpuRelax();
  }
  static void Write(const std::string& contents) { std::ofstream(kFile, std::ios::binary) << contents; }
  // Columns and rows count from 1, and ConCellAt takes the column first.
  static std::string Row(int row, int columns) {
    std::string s;
    for (int col = 1; col <= columns; ++col) s += static_cast<char>(ConCellAt(col, row).ch);
    return s;
  }

  fs::path home_;
  fs::path dir_;
  MemoryLine line_;
};

TEST_F(ScreenFileTest, PlaysFileToBothSides) {
  OpenCaller();
  // The cursor goes to row 2, column 3, so "Hi" has two blanks before it. Bold with colour 33
  // gives yellow on black, 0x0e. CR LF then leads to column 1 of row 3, where the byte 0xb3 must
  // appear unchanged.
  const std::string contents = E + "[2;3H" + E + "[1;33mHi\r\n" + E + "[0m\xb3";
  Write(contents);
  ShowAnsiFile(kFile, false);
  EXPECT_EQ(Sent(), contents);
  EXPECT_EQ(Row(2, 5), "  Hi ");
  EXPECT_EQ(ConCellAt(3, 2).attr, 0x0e);
  EXPECT_EQ(ConCellAt(1, 3).ch, 0xb3);
}

TEST_F(ScreenFileTest, WithoutAnsiNothingHappens) {
  OpenCaller();
  Write("Hello");
  DoorColor(kCyan, kBlack);
  // A lone Esc leaves the interpreter in the middle of a sequence. If the call reset it although
  // ANSI is off, the state check at the end would show it.
  AnsiFeed(27);
  // This also empties the line of the colour sequence, so the later check for "" concerns the file
  // alone.
  EXPECT_NE(Sent(), "");
  dropInfo.ansiEnabled = false;
  ShowAnsiFile(kFile, false);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Row(1, 5), "     ");
  EXPECT_EQ(DoorOutput().lastForeground, kCyan);
  EXPECT_EQ(DoorOutput().lastBackground, kBlack);
  EXPECT_EQ(AnsiState().state, kAnsiEscape);
}

TEST_F(ScreenFileTest, MissingFileChangesNothing) {
  DoorColor(kCyan, kBlack);
  AnsiFeed(27);
  ShowAnsiFile("NOSUCH.ANS", false);
  EXPECT_EQ(DoorOutput().lastForeground, kCyan);
  EXPECT_EQ(AnsiState().state, kAnsiEscape);
}

TEST_F(ScreenFileTest, EmptyFileForgetsColourAndResetsInterpreter) {
  Write("");
  DoorColor(kCyan, kBlack);
  // Esc [ M puts the interpreter into its music state, which even a file without bytes must end.
  for (char c : E + "[M") AnsiFeed(static_cast<uint8_t>(c));
  ASSERT_EQ(AnsiState().state, kAnsiMusicSkip);
  ShowAnsiFile(kFile, false);
  EXPECT_EQ(DoorOutput().lastForeground, kColorUnknown);
  EXPECT_EQ(DoorOutput().lastBackground, kColorUnknown);
  EXPECT_EQ(AnsiState().state, kAnsiGround);
  EXPECT_EQ(ConWhereX(), 1);
}

TEST_F(ScreenFileTest, EndMarkStopsTheFile) {
  OpenCaller();
  // The literal is split because \x1a would otherwise take C and D as further hex digits. The
  // length 5 covers A, B, the end mark, C and D.
  Write(std::string("AB\x1a" "CD", 5));
  ShowAnsiFile(kFile, false);
  EXPECT_EQ(Sent(), "AB");
  EXPECT_EQ(Row(1, 4), "AB  ");
}

TEST_F(ScreenFileTest, FileStartedInMusicStateShowsFromFirstByte) {
  Write("XY");
  // The notes CDE are swallowed as music. X and Y would be too if the interpreter were not reset
  // before the file's first byte.
  for (char c : E + "[MCDE") AnsiFeed(static_cast<uint8_t>(c));
  ShowAnsiFile(kFile, false);
  EXPECT_EQ(Row(1, 3), "XY ");
}

TEST_F(ScreenFileTest, LocalKeyAbortsBeforeNextByte) {
  OpenCaller();
  Write("Farewell");
  KeyboardPushChar('q');
  ShowAnsiFile(kFile, true);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Row(1, 3), "   ");
  EXPECT_FALSE(LocalKeyPressed());  // the key is dropped
}

TEST_F(ScreenFileTest, CallerKeyAbortsBeforeNextByte) {
  OpenCaller();
  Write("Farewell");
  CallerTypes("x");
  ShowAnsiFile(kFile, true);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Row(1, 3), "   ");
  EXPECT_TRUE(ComRxEmpty());
}

TEST_F(ScreenFileTest, ExtendedKeyAbortsAndLeavesScanCode) {
  Write("Farewell");
  // An extended key is read in two steps, first a zero and then the scan code. The abort takes one
  // step, so the scan code is still there for the next read.
  KeyboardPushExtended(kScanF1);
  ShowAnsiFile(kFile, true);
  EXPECT_EQ(Row(1, 3), "   ");
  ASSERT_TRUE(LocalKeyPressed());
  EXPECT_EQ(LocalReadKey(), kScanF1);
}

TEST_F(ScreenFileTest, NoKeyIsTakenOnceTheFileHasEnded) {
  // With no byte to show there is no point at which a key is looked for, even though the display
  // may be aborted.
  Write("");
  KeyboardPushChar('q');
  ShowAnsiFile(kFile, true);
  ASSERT_TRUE(LocalKeyPressed());
  EXPECT_EQ(LocalReadKey(), 'q');
}

TEST_F(ScreenFileTest, DisplayNotAbortableLeavesKeysWaiting) {
  OpenCaller();
  Write("Menu");
  KeyboardPushChar('q');
  CallerTypes("x");
  ShowAnsiFile(kFile, false);
  EXPECT_EQ(Sent(), "Menu");
  EXPECT_EQ(Row(1, 4), "Menu");
  ASSERT_TRUE(LocalKeyPressed());
  EXPECT_EQ(LocalReadKey(), 'q');
  ASSERT_FALSE(ComRxEmpty());
  EXPECT_EQ(ComGetChar(), 'x');
}

TEST_F(ScreenFileTest, DoorColorSendsAgainAfterFile) {
  OpenCaller();
  Write("Board");
  DoorColor(kYellow, kBlack);
  const std::string sequence = Sent();
  ASSERT_FALSE(sequence.empty());
  // The colour is already in force, so nothing is sent. After the file the colour counts as
  // unknown, and the same call must send the full sequence again.
  DoorColor(kYellow, kBlack);
  EXPECT_EQ(Sent(), "");
  ShowAnsiFile(kFile, false);
  DoorColor(kYellow, kBlack);
  EXPECT_EQ(Sent(), "Board" + sequence);
}

// A caller who hangs up during a long screen ends the call there, with the carrier-lost
// exit: the rest of the file is never read, and no later wait is needed to notice.
TEST_F(ScreenFileTest, ACarrierLostDuringTheFileEndsTheCall) {
  constexpr size_t kLongScreen = 100000;
  OpenCaller();
  Write(std::string(kLongScreen, 'x'));
  // The carrier drops once the port is open and before the first byte is shown, so the loss has to
  // be noticed inside ShowAnsiFile.
  line_.SetCarrier(false);
  RuntimeThrowOnHalt(true);
  try {
    ShowAnsiFile(kFile, false);
    FAIL() << "the call must end";
  } catch (const HaltSignal& halt) {
    EXPECT_EQ(halt.code, kExitNormal);
  }
  EXPECT_LT(line_.TakeSent().size(), kLongScreen);
}

TEST_F(ScreenFileTest, ReadErrorEndsWithRuntimeError) {
  RuntimeThrowOnHalt(true);
  int code = 0;
  try {
    ShowAnsiFile("/proc/self/mem", false);  // opens, but reading its first page fails
  } catch (const HaltSignal& halt) {
    code = halt.code;
  }
  EXPECT_NE(code, 0);
  std::string screen;
  // The rows are joined without separators, so the message is found on whichever row it stands,
  // and even if it wraps at the right edge.
  for (int row = 1; row <= kScreenRows; ++row) screen += Row(row, kMaxColumns);
  EXPECT_NE(screen.find("Runtime error " + std::to_string(code) + " at ShowAnsiFile."), std::string::npos);
}

}  // namespace
