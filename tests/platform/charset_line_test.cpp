// The caller's character set between a line and the UART: code page 437 out as UTF-8,
// UTF-8 in as code page 437, and the probe that finds out which one a terminal shows,
// run against libvterm as the caller's terminal.
#include "platform/host/charset_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine.h"
#include "tests/platform/lines_test.h"
#include "tests/support/memory_line.h"
#include "tests/support/vterm_screen.h"

namespace {

class CharsetLineTest : public ::testing::Test {
 protected:
  void SetUp() override { MachineReset(); }
  void TearDown() override { MachineReset(); }

  void Use(LineCharset charset) { line.Wrap(&caller, charset); }
  std::string SendThrough(std::string_view bytes) {
    SendAll(line, bytes);
    return caller.TakeSent();
  }

  MemoryLine caller;
  CharsetLine line;
};

struct OutCase {
  const char* name;
  std::string cp437;
  std::string utf8;
};

const OutCase kOutCases[] = {
    {"ASCII text", "Press Any Key", "Press Any Key"},
    {"controls stay controls", "\r\n\b\x07\t", "\r\n\b\x07\t"},
    {"an escape sequence", "\x1b[12;28f\x1b[1;33;40m", "\x1b[12;28f\x1b[1;33;40m"},
    {"form feed clears as a BBS terminal does", "\x0c", "\x1b[H\x1b[2J"},
    {"hole and marker", "\xfe\xdd", "\xe2\x96\xa0\xe2\x96\x8c"},
    {"box lines", "\xb3\xc4", "\xe2\x94\x82\xe2\x94\x80"},
    {"accented letters", "\x82\x84", "\xc3\xa9\xc3\xa4"},
    {"255 is a space", "\xff", " "},
};

TEST_F(CharsetLineTest, Utf8SendsEveryHighByteAsItsGlyph) {
  Use(LineCharset::kUtf8);
  for (const OutCase& c : kOutCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendThrough(c.cp437), c.utf8);
  }
}

TEST_F(CharsetLineTest, Cp437AndUndecidedSendEveryByteUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (LineCharset charset : {LineCharset::kCp437, LineCharset::kDetect}) {
    Use(charset);
    EXPECT_EQ(SendThrough(all), all);
    caller.Feed(all);
    EXPECT_EQ(TakeReceived(line), all);
  }
}

// A slow caller holds the transmitter: a glyph that grows to three bytes is never cut,
// and nothing more is taken until all of it went out.
TEST_F(CharsetLineTest, ExpansionWaitsForTheLine) {
  Use(LineCharset::kUtf8);
  caller.SetSendCapacity(1);
  ASSERT_TRUE(line.CanSend());
  line.Send(0x0c);
  EXPECT_EQ(caller.TakeSent(), "\x1b");
  EXPECT_FALSE(line.CanSend());
  caller.SetSendCapacity(4);
  line.Pump();
  EXPECT_EQ(caller.TakeSent(), "[H\x1b[");
  EXPECT_FALSE(line.CanSend());
  caller.SetSendCapacity(MemoryLine::kUnlimited);
  EXPECT_TRUE(line.CanSend());
  EXPECT_EQ(caller.TakeSent(), "2J");
}

struct InCase {
  const char* name;
  std::string utf8;
  std::string cp437;
};

const InCase kInCases[] = {
    {"ASCII and keys", "abc\r\x08\x7f\x1b[A", "abc\r\x08\x7f\x1b[A"},
    {"two-byte letters", "\xc3\xa9\xc3\x87", "\x82\x80"},
    {"three-byte glyphs", "\xe2\x96\xa0\xe2\x94\x82", "\xfe\xb3"},
    {"no glyph on the PC", "\xe2\x82\xac", "?"},
    {"four bytes, no glyph", "\xf0\x9f\x98\x80x", "?x"},
    {"a lone continuation byte", "\x80z", "?z"},
    {"a sequence cut short", "\xc3" "A", "?A"},
    {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "???"},
    {"bytes that never start UTF-8", "\xf8\xff", "??"},
};

TEST_F(CharsetLineTest, Utf8InputBecomesCodePage437) {
  for (const InCase& c : kInCases) {
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", whole"));
      Use(LineCharset::kUtf8);
      std::string got;
      if (byteByByte) {
        for (char ch : c.utf8) {
          caller.Feed(std::string_view(&ch, 1));
          got += TakeReceived(line);
        }
      } else {
        caller.Feed(c.utf8);
        got = TakeReceived(line);
      }
      EXPECT_EQ(got, c.cp437);
    }
  }
}

// The caller's terminal: libvterm, fed what the line sent, its answers fed back.
struct Terminal {
  Terminal(VtScreen::Input input, bool answers) : screen(input), answers(answers) {}
  // True when the line sent the terminal something.
  bool Exchange(MemoryLine& caller, CharsetLine& line) {
    line.Pump();
    const std::string sent = caller.TakeSent();
    screen.Feed(sent);
    std::string answer = screen.TakeAnswers();
    if (answers) caller.Feed(answer);
    return !sent.empty();
  }
  VtScreen screen;
  bool answers;
};

struct ProbeCase {
  const char* name;
  VtScreen::Input input;
  bool answers;
  LineCharset found;
};

const ProbeCase kProbeCases[] = {
    {"UTF-8 terminal", VtScreen::Input::kUtf8, true, LineCharset::kUtf8},
    {"code page 437 terminal", VtScreen::Input::kCp437, true, LineCharset::kCp437},
    {"terminal that never answers", VtScreen::Input::kUtf8, false, LineCharset::kCp437},
};

TEST_F(CharsetLineTest, ProbeFindsTheTerminalAndLeavesItsScreenAsItWas) {
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    Use(LineCharset::kDetect);
    Terminal terminal(c.input, c.answers);
    terminal.screen.Feed("\x1b[3;7Hlogin: ok");
    const std::string before = terminal.screen.Dump();
    line.StartProbe();
    // The caller types during the probe; his keys wait, the reports do not reach the UART.
    caller.Feed("q");
    int asked = 0;
    while (line.Probing()) asked += terminal.Exchange(caller, line) ? 1 : 0;
    EXPECT_EQ(asked, 1) << "every question goes out at once";
    terminal.Exchange(caller, line);
    EXPECT_EQ(line.Charset(), c.found);
    EXPECT_EQ(terminal.screen.Dump(), before);
    EXPECT_EQ(terminal.screen.CursorColumn(), 16);
    EXPECT_EQ(terminal.screen.CursorRow(), 3);
    EXPECT_EQ(TakeReceived(line), "q");
  }
}

// Both questions, the glyph between them and its blanking go out at once, so that the
// answers come back in one round trip and a terminal that never answers shows nothing.
const std::string kWholeProbe = "\x1b[6n\x1b" "7" "\xc3\xa4\x1b[6n\x1b" "8  \x1b" "8";

TEST_F(CharsetLineTest, ReportsSplitAcrossReadsAreTakenOut) {
  Use(LineCharset::kDetect);
  line.StartProbe();
  EXPECT_EQ(caller.TakeSent(), kWholeProbe);
  for (char ch : std::string("k\x1b[2;5Rm\x1b[2;6")) {
    caller.Feed(std::string_view(&ch, 1));
    line.Pump();
    EXPECT_FALSE(line.HasByte());
  }
  caller.Feed("R");
  line.Pump();
  EXPECT_EQ(line.Charset(), LineCharset::kUtf8);
  EXPECT_EQ(caller.TakeSent(), "") << "the glyph was blanked before any answer came";
  EXPECT_EQ(TakeReceived(line), "km");
}

// Both answers in one read, as a terminal sends them: the glyph took two columns.
TEST_F(CharsetLineTest, BothAnswersInOneReadDecideAtOnce) {
  Use(LineCharset::kDetect);
  line.StartProbe();
  caller.Feed("\x1b[7;1R\x1b[7;3Ry");
  line.Pump();
  EXPECT_FALSE(line.Probing());
  EXPECT_EQ(line.Charset(), LineCharset::kCp437);
  EXPECT_EQ(caller.TakeSent(), kWholeProbe);
  EXPECT_EQ(TakeReceived(line), "y");
}

// A terminal that answers the first question only showed the glyph as far as we know:
// the line stays code page 437, and the glyph was blanked with the questions.
TEST_F(CharsetLineTest, AHalfAnsweredProbeEndsAtItsBound) {
  Use(LineCharset::kDetect);
  MachineWireCom(1, &line);
  line.StartProbe();
  caller.Feed("\x1b[1;1R");
  line.Detect();
  EXPECT_EQ(line.Charset(), LineCharset::kCp437);
  EXPECT_EQ(caller.TakeSent(), kWholeProbe);
  MachineWireCom(1, nullptr);
}

TEST_F(CharsetLineTest, AHangupEndsTheProbeAtOnce) {
  Use(LineCharset::kDetect);
  line.StartProbe();
  caller.SetCarrier(false);
  line.Pump();
  EXPECT_FALSE(line.Probing());
  EXPECT_EQ(line.Charset(), LineCharset::kCp437);
}

TEST_F(CharsetLineTest, TheSysopsChoiceIsNeverProbed) {
  for (LineCharset charset : {LineCharset::kUtf8, LineCharset::kCp437}) {
    Use(charset);
    line.Detect();
    EXPECT_FALSE(line.Probing());
    EXPECT_EQ(line.Charset(), charset);
    EXPECT_EQ(caller.TakeSent(), "");
  }
}

}  // namespace
