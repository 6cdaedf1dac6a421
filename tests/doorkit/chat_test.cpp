// The split-screen chat driven by a script of the sysop's keys and the caller's bytes,
// checked on the console's two halves, on the caller's screen rebuilt from the bytes
// queued to it, and byte for byte where the exact stream matters.
#include "doorkit/chat.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/memory_line.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/door_kit_reset.h"

namespace {

constexpr int16_t kSysopFg = kCyan;
constexpr int16_t kCallerFg = kYellow;
// One step of a script: a key on the local keyboard, bytes from the caller, or the
// carrier dropping.
struct Step {
  enum Kind { kSysop, kSysopExtended, kCaller, kCarrierLost } kind;
  std::string bytes;  // kSysop: the keys; kCaller: the bytes; kSysopExtended: the scan code
};

Step Sysop(const std::string& keys) { return {Step::kSysop, keys}; }
Step SysopExtended(uint8_t scan) { return {Step::kSysopExtended, std::string(1, static_cast<char>(scan))}; }
Step Caller(const std::string& bytes) { return {Step::kCaller, bytes}; }
Step CarrierLost() { return {Step::kCarrierLost, ""}; }
const Step kSysopEsc = Sysop("\x1b");

// Plays a script at the machine's pumps. The sysop's keys always come before the caller's
// bytes in the chat, so a step after caller bytes waits until the chat has taken them;
// the caller's bytes can be handed over at once and keep their order. The keyboard holds
// few keys, so the sysop's keys go in one per pump.
class ScriptSource : public HostSource {
 public:
  ScriptSource(MemoryLine& line, std::vector<Step> steps) : line_(line), steps_(steps.begin(), steps.end()) {}
  void Pump() override {
    while (!steps_.empty()) {
      if (callerPending_ && (line_.HasByte() || ComRxRing().count != 0)) return;
      Step& step = steps_.front();
      callerPending_ = step.kind == Step::kCaller;
      if (step.kind == Step::kSysop) {
        KeyboardPushChar(static_cast<uint8_t>(step.bytes[0]));
        step.bytes.erase(0, 1);
        if (step.bytes.empty()) steps_.pop_front();
        return;
      }
      Play(step);
      steps_.pop_front();
      if (!callerPending_) return;  // the line's inputs change at the next safe point
    }
  }
  int PollFds(pollfd*, int) override { return 0; }

 private:
  void Play(const Step& step) {
    switch (step.kind) {
      case Step::kSysopExtended: KeyboardPushExtended(static_cast<uint8_t>(step.bytes[0])); break;
      case Step::kCaller: line_.Feed(step.bytes); break;
      case Step::kCarrierLost: line_.SetCarrier(false); break;
      case Step::kSysop: break;
    }
  }
  MemoryLine& line_;
  std::deque<Step> steps_;
  bool callerPending_ = false;
};

std::string Repeat(int n, char c) { return std::string(static_cast<size_t>(n), c); }

// A console row as UTF-8, trailing blanks removed, to compare with the caller's screen.
std::string ConsoleRow(int row) {
  std::string out;
  size_t kept = 0;
  for (int col = 1; col <= kMaxColumns; ++col) {
    const uint8_t ch = ConCellAt(col, row).ch;
    char utf8[4];
    out.append(utf8, static_cast<size_t>(Cp437ToUtf8(ch, utf8)));
    if (ch != ' ') kept = out.size();
  }
  out.resize(kept);
  return out;
}

const std::string E = "\x1b";
const std::string kStart = E + "[1;1f" + E + "[36;40m";     // cursor and colours of the sysop half
const std::string kToCaller = E + "[13;1f" + E + "[1;33;40m";  // first switch to the caller half
const std::string kEraseOne = "\b \b";

struct ChatCase {
  const char* name;
  std::vector<Step> script;           // Escape from the sysop is added at the end
  std::vector<std::string> expected;  // "row:text"; every row not named is blank
  const char* sent = nullptr;         // when set, the exact bytes queued to the caller
  bool ansi = true;
};

std::string Lines(int first, int last) {
  std::string keys;
  for (int n = first; n <= last; ++n) keys += "l" + std::to_string(n) + "\r";
  return keys;
}

std::vector<ChatCase> ChatCases() {
  static const std::string kSentCallerSwitch = kStart + kToCaller + "x" + E + "[1;1f" + E + "[0;36;40m";
  static const std::string kSentBackspace = kStart + "a" + kEraseOne + "b";
  static const std::string kSentSpaceAt78 = kStart + Repeat(77, 'a') + " " + kEraseOne + "\n\r" + "x";
  static const std::string kSentCtrlX = kStart + "abc" + kEraseOne + kEraseOne + kEraseOne + kEraseOne + "d";
  static const std::string kSentAnsiOff = "hiyo";
  static const std::string kSentAnsiOffScroll = "l1\n\rl2\n\rl3\n\rl4\n\rl5\n\rl6\n\rl7\n\rl8\n\rl9\n\rl10\n\rl11"
                                                "l6\n\rl7\n\rl8\n\rl9\n\rl10\n\rl11\n\r";
  return {
      {"EscapeStops", {}, {}, kStart.c_str()},
      {"F10Stops", {SysopExtended(kScanF10)}, {}, kStart.c_str()},
      {"OtherExtendedKeysSwallowed", {SysopExtended(kScanF1 + 1), SysopExtended(kScanLeft), Sysop("a")}, {"1:a"}},
      {"CallerEscAndZeroOnlySwitch", {Caller("\x1b" + std::string(1, '\0') + "x")}, {"13:x"},
       kSentCallerSwitch.c_str()},
      {"CallerDelErases", {Caller("ab" + std::string(1, static_cast<char>(kDelete)) + "c")}, {"13:ac"}},
      {"CallerCursorAndFunctionKeysSwallowed", {Caller("a" + E + "[A" + E + "[D" + E + "OP" + E + "[21~b")},
       {"13:ab"}},
      {"CallerEscAloneOnlySwitches", {Caller(E), Caller("k")}, {"13:k"}},
      {"CallerLineFeedIgnored", {Caller("ab\r\ncd")}, {"13:ab", "14:cd"}},
      {"BackspaceAtColumn1", {Sysop("\b"), Sysop("a\b\bb")}, {"1:b"}, kSentBackspace.c_str()},
      {"CallerBackspaceAtColumn1", {Caller("\bq\b\b")}, {}},
      {"SeventySevenThenOneMore", {Sysop(Repeat(77, 'a') + "b")}, {"1:" + Repeat(77, 'a'), "2:b"}},
      {"SpaceAtColumn79IsLost", {Sysop(Repeat(77, 'a') + "  x")}, {"1:" + Repeat(77, 'a'), "2:x"}},
      {"CharAfterSpaceAt78", {Sysop(Repeat(77, 'a') + " x")}, {"1:" + Repeat(77, 'a'), "2:x"},
       kSentSpaceAt78.c_str()},
      {"WordOf49Moves", {Sysop(Repeat(28, 'a') + " " + Repeat(49, 'b'))},
       {"1:" + Repeat(28, 'a'), "2:" + Repeat(49, 'b')}},
      {"WordOf50Stays", {Sysop(Repeat(27, 'a') + " " + Repeat(50, 'b'))},
       {"1:" + Repeat(27, 'a') + " " + Repeat(49, 'b'), "2:b"}},
      {"ReturnOnLine11Scrolls", {Sysop(Lines(1, 11) + "X")},
       {"1:l6", "2:l7", "3:l8", "4:l9", "5:l10", "6:l11", "7:X"}},
      {"NextScrollFiveAdvancesLater", {Sysop(Lines(1, 11) + "X\r\r\r\rY\rZ")},
       {"1:l11", "2:X", "6:Y", "7:Z"}},
      {"CallerHalfScrolls", {Caller(Lines(1, 11) + "X")},
       {"13:l6", "14:l7", "15:l8", "16:l9", "17:l10", "18:l11", "19:X"}},
      {"WordWrapOnLine11", {Sysop(Lines(1, 10) + Repeat(70, 'a') + " bcdefghij")},
       {"1:l6", "2:l7", "3:l8", "4:l9", "5:l10", "6:" + Repeat(70, 'a'), "7:bcdefghij"}},
      {"OtherPartyBetweenWrapAndNext",
       {Sysop(Repeat(28, 'a') + " " + Repeat(49, 'b')), Caller("hi"), Sysop("c")},
       {"1:" + Repeat(28, 'a'), "2:" + Repeat(49, 'b') + "c", "13:hi"}},
      {"BothHalvesKeepTheirPlace", {Sysop("ab\rc"), Caller("xy"), Sysop("d"), Caller("z")},
       {"1:ab", "2:cd", "13:xyz"}},
      {"CtrlXErasesOneMore", {Sysop("abc\x18" "d")}, {"1:d"}, kSentCtrlX.c_str()},
      {"ManyLinesNoPauseWithAnsi", {Sysop(Repeat(36, '\r') + "q")}, {"7:q"}},
      {"AnsiOffStreamsRunOn", {Sysop("hi"), Caller("yo")}, {"1:hiyo"}, kSentAnsiOff.c_str(), false},
      {"AnsiOffScrollWritesLinesAgain", {Sysop(Lines(1, 11))},
       {"1:l1", "2:l2", "3:l3", "4:l4", "5:l5", "6:l6", "7:l7", "8:l8", "9:l9", "10:l10", "11:l11l6", "12:l7",
        "13:l8", "14:l9", "15:l10", "16:l11"},
       kSentAnsiOffScroll.c_str(), false},
  };
}

void PrintTo(const ChatCase& c, std::ostream* os) { *os << c.name; }

class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorKit();
    dropInfo.ansiEnabled = true;
    MachineWireCom(1, &line_);
    uint16_t result = 0;
    ComOpen(1, result);
    ASSERT_EQ(result, kComOpened);
    dropInfo.localMode = false;
  }
  void TearDown() override {
    RuntimeThrowOnHalt(false);
    RuntimeResetForTests();  // a halt in the test must not reach the next one
    if (script_ != nullptr) MachineRemoveSource(script_.get());
    ComClose();
    MachineWireCom(1, nullptr);
  }

  void Run(std::vector<Step> steps) {
    steps.push_back(kSysopEsc);
    script_ = std::make_unique<ScriptSource>(line_, std::move(steps));
    MachineAddSource(script_.get());
    SysopChat(kSysopFg, kBlack, kCallerFg, kBlack);
  }
  std::string Sent() {
    while (!ComTxEmpty()) CpuRelax();
    for (int i = 0; i < 4; ++i) CpuRelax();  // the last byte leaves the UART
    return line_.TakeSent();
  }

  MemoryLine line_;
  std::unique_ptr<ScriptSource> script_;
};

class ChatScriptTest : public ChatTest, public ::testing::WithParamInterface<ChatCase> {};

TEST_P(ChatScriptTest, BothScreensShowTheHalves) {
  const ChatCase& c = GetParam();
  dropInfo.ansiEnabled = c.ansi;
  Run(c.script);
  std::vector<std::string> rows(kScreenRows + 1);
  for (const std::string& e : c.expected) {
    const size_t colon = e.find(':');
    rows[std::stoul(e.substr(0, colon))] = e.substr(colon + 1);
  }
  const std::string sent = Sent();
  VtScreen caller(VtScreen::Input::kCp437);
  caller.Feed(sent);
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_EQ(ConsoleRow(row), rows[row]) << "console row " << row;
    EXPECT_EQ(caller.Row(row), rows[row]) << "caller row " << row;
  }
  if (c.sent != nullptr) {
    EXPECT_EQ(sent, c.sent);
  }
}

std::string ChatCaseName(const ::testing::TestParamInfo<ChatCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Scripts, ChatScriptTest, ::testing::ValuesIn(ChatCases()), ChatCaseName);

TEST_F(ChatTest, EachHalfTypesInItsColours) {
  Run({Sysop("s"), Caller("c"), Sysop("t")});
  EXPECT_EQ(ConCellAt(1, 1).attr, kSysopFg);
  EXPECT_EQ(ConCellAt(2, 1).attr, kSysopFg);
  EXPECT_EQ(ConCellAt(1, 13).attr, kCallerFg);
  // The stop key switched back: the sysop's place and colours.
  EXPECT_EQ(ConGetAttr(), kSysopFg);
  EXPECT_EQ(ConWhereX(), 3);
  EXPECT_EQ(ConWhereY(), 1);
}

TEST_F(ChatTest, TabIsOneColumnAndSentUnchanged) {
  Run({Sysop("a\tb")});
  EXPECT_EQ(ConCellAt(2, 1).ch, kKeyTab);
  EXPECT_EQ(ConCellAt(3, 1).ch, 'b');
  EXPECT_EQ(Sent(), kStart + "a\tb");
}

TEST_F(ChatTest, Byte255AndOtherControlsIgnored) {
  Run({Caller("\xff\x07\x01" "a"), Sysop("\x07\x0c" "b")});
  EXPECT_EQ(ConsoleRow(13), "a");
  EXPECT_EQ(ConsoleRow(1), "b");
}

TEST_F(ChatTest, AnsiOffPagePauseCanCome) {
  dropInfo.ansiEnabled = false;
  // Sixteen returns write 10 + 6 + 4 + 6 lines: the 24th line pauses, and the next key
  // (k) answers the pause instead of reaching the chat.
  Run({Sysop(Repeat(16, '\r') + "kz")});
  const std::string sent = Sent();
  const std::string prompt = "[PAUSE] - Press Any Key";
  std::string erase;
  for (size_t i = 0; i < prompt.size(); ++i) erase += kEraseOne;
  EXPECT_NE(sent.find(prompt + erase), std::string::npos);
  EXPECT_EQ(sent.find('k'), std::string::npos);
  EXPECT_NE(sent.find('z'), std::string::npos);
}

// The sysop's F10 at that pause opens no chat inside the chat: the pause waits on, and
// the chat goes on as before.
TEST_F(ChatTest, F10AtThePagePauseOpensNoSecondChat) {
  dropInfo.ansiEnabled = false;
  Run({Sysop(Repeat(16, '\r')), SysopExtended(kScanF10), Sysop("kz")});
  const std::string sent = Sent();
  EXPECT_EQ(sent.find("Tessiv Chat Mode"), std::string::npos);
  EXPECT_EQ(sent.find('k'), std::string::npos) << "k answers the pause";
  EXPECT_NE(sent.find('z'), std::string::npos);
}

TEST_F(ChatTest, LocalModeNeverTouchesThePort) {
  dropInfo.localMode = true;
  line_.Feed("zz");
  while (ComRxRing().count < 2) CpuRelax();
  line_.SetCarrier(false);
  Run({Sysop("hi")});
  EXPECT_EQ(ConsoleRow(1), "hi");
  EXPECT_EQ(ConsoleRow(13), "");
  EXPECT_EQ(ComRxRing().count, 2);
  EXPECT_EQ(Sent(), "");
}

TEST_F(ChatTest, LostCarrierEndsAtNextPass) {
  RuntimeThrowOnHalt(true);
  int code = -1;
  try {
    Run({Caller("a"), CarrierLost(), Caller("b")});
  } catch (const HaltSignal& halt) {
    code = halt.code;
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ConsoleRow(13), "a");
}

TEST_F(ChatTest, LostCarrierExitsWithCodeZero) {
  EXPECT_EXIT(Run({Sysop("a"), CarrierLost()}), ::testing::ExitedWithCode(0), "");
}

TEST(LeftStringTest, Cases) {
  struct Case {
    const char* s;
    int16_t n;
    const char* left;
  };
  const Case cases[] = {{"abc", 2, "ab"}, {"abc", 0, ""}, {"abc", -1, ""}, {"abc", 3, "abc"}, {"abc", 9, "abc"},
                        {"", 0, ""}};
  for (const Case& c : cases) EXPECT_EQ(LeftString(c.s, c.n), c.left) << c.s << " " << c.n;
}

}  // namespace
