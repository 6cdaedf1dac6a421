// A caller's line with ANSI: the clear as each kind of line sends it, the door's colours
// as the PC shows them where the line calls for it, and the door's own bytes on a line
// kept for BBS terminals.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/charset_line.h"
#include "platform/host/line_setting.h"
#include "platform/machine.h"
#include "tests/platform/lines_test.h"
#include "tests/support/memory_line.h"

namespace {

class LineColorsTest : public ::testing::Test {
 protected:
  void SetUp() override { MachineReset(); }
  void TearDown() override { MachineReset(); }

  // A test may call this again on the same caller: wrapping starts the line afresh, which the
  // slow-caller test needs to compare two runs. ANSI is reported after the wrap.
  void Use(LineCharset charset, LineColors colors, bool ansi = true) {
    line.Wrap(&caller, charset, colors);
    if (ansi) line.CallerHasAnsi();
  }
  // Taking the bytes also empties the caller, so each call returns only what its own input
  // produced.
  std::string SendThrough(std::string_view bytes) {
    SendAll(line, bytes);
    return caller.TakeSent();
  }

  MemoryLine caller;
  CharsetLine line;
};

struct ClearCase {
  const char* name;
  LineCharset charset;
  LineColors colors;
  bool ansi;
  std::string sent;
};

// On a UTF-8 line the form feed is replaced by home and erase; on a code page 437 line it is kept,
// with the two sequences after it. Where PC colours apply, 37;40 goes first, so that the erase
// fills with grey on black. Without ANSI the form feed goes alone, even if PC colours were chosen.
const ClearCase kClearCases[] = {
    {"UTF-8", LineCharset::kUtf8, LineColors::kByCharset, true, "\x1b[37;40m\x1b[H\x1b[2J"},
    {"UTF-8 for BBS terminals", LineCharset::kUtf8, LineColors::kBbs, true, "\x1b[H\x1b[2J"},
    {"code page 437", LineCharset::kCp437, LineColors::kByCharset, true, "\x0c\x1b[H\x1b[2J"},
    {"code page 437 in the PC's colours", LineCharset::kCp437, LineColors::kPc, true,
     "\x1b[37;40m\x0c\x1b[H\x1b[2J"},
    {"code page 437 for BBS terminals", LineCharset::kCp437, LineColors::kBbs, true, "\x0c"},
    {"a caller without ANSI", LineCharset::kCp437, LineColors::kByCharset, false, "\x0c"},
    {"a caller without ANSI, PC colours chosen", LineCharset::kCp437, LineColors::kPc, false, "\x0c"},
};

TEST_F(LineColorsTest, TheClearIsWhatTheLinesTerminalNeeds) {
  for (const ClearCase& c : kClearCases) {
    SCOPED_TRACE(c.name);
    Use(c.charset, c.colors, c.ansi);
    EXPECT_EQ(SendThrough("\x0c"), c.sent);
  }
}

// What the board sends for a white marker and a dark-grey peg hole.
constexpr const char* kMarkers = "\x1b[1;37;47m\xdd\x1b[0;30;47m\x1b[1m\xfe";

TEST_F(LineColorsTest, Utf8LinesShowTheBrightColoursAndEndOnAPlainReset) {
  Use(LineCharset::kUtf8, LineColors::kByCharset);
  // The first sequence has bold and 37, so 97 is added to it. 0;30;47 clears bold and stays as it
  // is. The bare 1 after it gains 90, because the line must remember the black foreground set one
  // sequence earlier.
  EXPECT_EQ(SendThrough(kMarkers), "\x1b[1;37;47;97m\xe2\x96\x8c\x1b[0;30;47m\x1b[1;90m\xe2\x96\xa0");
  line.Shutdown();
  EXPECT_EQ(caller.TakeSent(), "\x1b[0m");
  EXPECT_EQ(caller.ShutdownCount(), 1);
}

TEST_F(LineColorsTest, ACodePage437LineTakesThePcColoursWhenChosen) {
  Use(LineCharset::kCp437, LineColors::kByCharset);
  EXPECT_EQ(SendThrough(kMarkers), kMarkers);
  Use(LineCharset::kCp437, LineColors::kPc);
  // Only the colours change here: the bytes 0xdd and 0xfe stay in code page 437.
  EXPECT_EQ(SendThrough(kMarkers), "\x1b[1;37;47;97m\xdd\x1b[0;30;47m\x1b[1;90m\xfe");
}

// A sequence that grows by the colours it needs goes out whole to a slow caller too.
TEST_F(LineColorsTest, ASlowCallerGetsTheSameBytes) {
  const std::string stream = std::string("\x1b[0m\x1b[2J") + kMarkers + "\r\n\x0c";
  Use(LineCharset::kUtf8, LineColors::kByCharset);
  const std::string whole = SendThrough(stream);
  Use(LineCharset::kUtf8, LineColors::kByCharset);
  std::string slow;
  for (char b : stream) {
    // The line refuses input while it holds output the caller has not taken, so the loop pumps it
    // out with a capacity of one until there is room again.
    while (!line.CanSend()) {
      caller.SetSendCapacity(1);
      line.Pump();
      slow += caller.TakeSent();
    }
    caller.SetSendCapacity(1);
    line.Send(static_cast<uint8_t>(b));
    slow += caller.TakeSent();
  }
  // Bytes of the last clear may still wait in the line; without this final pump the slow result
  // could lack its tail.
  caller.SetSendCapacity(MemoryLine::kUnlimited);
  line.Pump();
  slow += caller.TakeSent();
  EXPECT_EQ(slow, whole);
  // Equal runs alone would also pass if nothing had grown, so this checks that colours were put
  // between the reset and the erase.
  EXPECT_NE(whole.find("\x1b[0m\x1b[37;40m\x1b[2J"), std::string::npos) << whole;
}

// For BBS terminals every byte goes out as the door sent it, the end included.
TEST_F(LineColorsTest, BbsColoursKeepEveryByte) {
  std::string all;
  // The 256 values include the form feed and ESC, which other settings treat specially.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  Use(LineCharset::kCp437, LineColors::kBbs);
  EXPECT_EQ(SendThrough(all), all);
  line.Shutdown();
  EXPECT_EQ(caller.TakeSent(), "");
}

struct OptionCase {
  const char* value;
  LineColors colors;
  LineCharset charset;
};

// Options may come in any order, and of two that exclude each other the last one counts, as in the
// final row. With none given, the colours follow the character set and the character set is
// detected.
const OptionCase kOptionCases[] = {
    {"stdio", LineColors::kByCharset, LineCharset::kDetect},
    {"stdio,pccolors", LineColors::kPc, LineCharset::kDetect},
    {"fd:3,cp437,bbscolors", LineColors::kBbs, LineCharset::kCp437},
    {"tcp:2323,bbscolors,telnet,utf8", LineColors::kBbs, LineCharset::kUtf8},
    {"stdio,bbscolors,pccolors", LineColors::kPc, LineCharset::kDetect},
};

TEST(LineColorsSetting, TheOptionsAreRead) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.value);
    LineSetting setting;
    ASSERT_EQ(ParseLineSetting(c.value, &setting), nullptr);
    EXPECT_EQ(setting.colors, c.colors);
    EXPECT_EQ(setting.charset, c.charset);
  }
  LineSetting setting;
  const char* why = ParseLineSetting("stdio,pccolours", &setting);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find(",pccolors or ,bbscolors"), std::string::npos) << why;
}

}  // namespace
