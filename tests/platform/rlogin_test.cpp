// RLogin on a line: the handshake read and answered before the door may send, the
// caller's names kept, window-size messages taken out of the stream wherever they fall,
// and a bad handshake refused in one line and hung up on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/lines.h"
#include "platform/machine.h"
#include "platform/rlogin_caller.h"
#include "tests/platform/lines_test.h"

namespace {

std::string Bytes(const char* s, size_t n) { return std::string(s, n); }
#define B(literal) Bytes(literal, sizeof(literal) - 1)

const std::string kHandshake = B("\0[ABC]Rita\0secret\0ansi-bbs/38400\0");
// Rows, columns and pixels; the numbers hold an 0xFF and an 's' that must go too.
const std::string kWindowSize = B("\xFF\xFFss\x00\x19\x00\x50\xFF\xFFss");
const std::string kAnswer = B("\0");

std::string Refusal(const char* why) { return "\x01" + std::string(why) + "\r\n"; }

struct StreamCase {
  const char* name;
  std::string wire;
  std::string door;    // what reaches the UART
  std::string answer;  // what the caller gets back
  bool hungUp;
};

const StreamCase kStreamCases[] = {
    {"handshake alone", kHandshake, "", kAnswer, false},
    {"keys in the handshake's read", kHandshake + "q\r", "q\r", kAnswer, false},
    {"window size right after the handshake", kHandshake + kWindowSize + "x", "x", kAnswer, false},
    {"window size between keys", kHandshake + "a" + kWindowSize + "b" + kWindowSize, "ab", kAnswer, false},
    {"a lone 0xFF is a key", kHandshake + B("\xFF" "a\xFF"), B("\xFF" "a"), kAnswer, false},
    {"0xFF 0xFF without the marker", kHandshake + B("\xFF\xFFxy"), B("\xFF\xFFxy"), kAnswer, false},
    {"a marker cut after its first s", kHandshake + B("\xFF\xFFsa"), B("\xFF\xFFsa"), kAnswer, false},
    {"a third 0xFF before the marker", kHandshake + B("\xFF") + kWindowSize + "z", B("\xFFz"), kAnswer, false},
    {"a marker cut by a new one", kHandshake + B("\xFF\xFFs") + kWindowSize + "z", B("\xFF\xFFsz"), kAnswer, false},
    {"empty server user", B("\0rita\0\0vt100/9600\0k"), "k", kAnswer, false},
    {"no leading NUL", B("rita\0rita\0ansi\0"), "", Refusal("the handshake does not begin with a NUL byte"), true},
    {"no client user", B("\0\0rita\0ansi\0"), "", Refusal("the handshake names no client user"), true},
    {"an escape in a name", B("\0ri\x1b[2Jta\0x\0ansi\0"), "", Refusal("the handshake holds a control character"),
     true},
    {"a string past the limit", B("\0") + std::string(RloginFilter::kMaxField + 1, 'a') + B("\0x\0ansi\0"), "",
     Refusal("a handshake string is too long"), true},
    {"keys after a refusal go nowhere", B("x\0\0\0q"), "", Refusal("the handshake does not begin with a NUL byte"),
     true},
};

class RloginLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgnoreBrokenPipes();
    MachineReset();
    line.Attach(pair.line, pair.line, false);
    line.SetProtocol(LineProtocol::kRlogin);
    line.Activate();
  }
  SocketPair pair;
  DescriptorLine line;
};

TEST_F(RloginLineTest, ReadsTheHandshakeAndTakesWindowSizesOut) {
  for (Feed feed : {Feed::kWhole, Feed::kByteByByte}) {
    for (const StreamCase& c : kStreamCases) {
      SCOPED_TRACE(std::string(c.name) + ", fed " + FeedName(feed));
      SocketPair fresh;
      DescriptorLine caseLine;
      caseLine.Attach(fresh.line, fresh.line, false);
      caseLine.SetProtocol(LineProtocol::kRlogin);
      caseLine.Activate();
      testing::internal::CaptureStderr();
      FeedLine(caseLine, fresh.peer, c.wire, feed);
      caseLine.Pump();
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(TakeReceived(caseLine), c.door);
      EXPECT_EQ(ReadReady(fresh.peer), c.answer);
      EXPECT_EQ(caseLine.Connected(), !c.hungUp);
      EXPECT_EQ(log.empty(), !c.hungUp) << log;
    }
  }
}

TEST_F(RloginLineTest, KeepsTheCallersNamesTerminalAndSpeed) {
  struct NamesCase {
    std::string wire;
    const char* client;
    const char* server;
    const char* terminal;
    uint32_t speed;
  };
  const NamesCase cases[] = {
      {kHandshake, "[ABC]Rita", "secret", "ansi-bbs", 38400},
      {B("\0bob\0\0xterm\0"), "bob", "", "xterm", 0},
      {B("\0bob\0b\0vt100/fast\0"), "bob", "b", "vt100", 0},
      {B("\0bob\0b\0/115200\0"), "bob", "b", "", 115200},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.client + std::string(" ") + c.terminal);
    SocketPair fresh;
    DescriptorLine caseLine;
    caseLine.Attach(fresh.line, fresh.line, false);
    caseLine.SetProtocol(LineProtocol::kRlogin);
    caseLine.Activate();
    FeedLine(caseLine, fresh.peer, c.wire, Feed::kWhole);
    ASSERT_TRUE(caseLine.Rlogin().Answered());
    const RloginCaller& caller = caseLine.Rlogin().Caller();
    EXPECT_EQ(caller.clientUser, c.client);
    EXPECT_EQ(caller.serverUser, c.server);
    EXPECT_EQ(caller.terminalType, c.terminal);
    EXPECT_EQ(caller.speed, c.speed);
  }
}

TEST_F(RloginLineTest, TheDoorSendsNothingBeforeTheAnswerAndRawBytesAfter) {
  EXPECT_FALSE(line.CanSend()) << "the answer must come first";
  WriteAll(pair.peer, kHandshake.substr(0, 8));
  line.Pump();
  EXPECT_FALSE(line.CanSend());
  EXPECT_EQ(ReadReady(pair.peer), "");
  WriteAll(pair.peer, kHandshake.substr(8));
  line.Pump();
  ASSERT_TRUE(line.CanSend());
  SendAll(line, B("a\xFF\0"));
  line.Pump();
  EXPECT_EQ(ReadExactly(pair.peer, 4), kAnswer + B("a\xFF\0"));
}

TEST_F(RloginLineTest, AHandshakeCutByAHangupEndsTheCall) {
  WriteAll(pair.peer, B("\0rita\0"));
  line.Pump();
  pair.ClosePeer();
  testing::internal::CaptureStderr();
  PumpUntil(line, [&] { return !line.Connected(); });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(line.Connected());
  EXPECT_FALSE(line.Rlogin().Answered());
  EXPECT_NE(log.find("RLogin: the call ended before its handshake was complete"), std::string::npos) << log;
}

TEST_F(RloginLineTest, AHandshakeThatNeverEndsIsRefusedAtItsDeadline) {
  WriteAll(pair.peer, B("\0rita\0"));
  line.Pump();
  const int64_t due = line.DueNs();
  EXPECT_GT(due, MachineNowNs());
  EXPECT_LE(due, MachineNowNs() + RloginFilter::kHandshakeBudgetNs);
  testing::internal::CaptureStderr();
  MachineWaitUntil(due);
  line.Pump();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(line.Connected());
  EXPECT_EQ(ReadReady(pair.peer), Refusal("no complete handshake within 5 seconds"));
  EXPECT_NE(log.find("RLogin: no complete handshake within 5 seconds"), std::string::npos) << log;
  EXPECT_EQ(line.DueNs(), 0);
}

TEST(RloginWiringTest, TheDoorReadsTheCallerFromItsComPort) {
  IgnoreBrokenPipes();
  MachineReset();
  SocketPair pair;
  const std::string value = "fd:" + std::to_string(pair.line) + ",rlogin";
  setenv("TESSIV_COM1", value.c_str(), 1);
  setenv("TESSIV_COM2", "none", 1);
  MachineWireFromEnvironment();
  SerialLine* line = HostLine(1);
  ASSERT_NE(line, nullptr);
  line->Activate();
  RloginCaller caller;
  EXPECT_FALSE(MachineRloginCaller(1, &caller)) << "not before the handshake";
  FeedLine(*line, pair.peer, kHandshake, Feed::kWhole);
  ASSERT_TRUE(MachineRloginCaller(1, &caller));
  EXPECT_EQ(caller.clientUser, "[ABC]Rita");
  EXPECT_FALSE(MachineRloginCaller(2, &caller)) << "no line";
  HostLinesReset();
  MachineReset();
  unsetenv("TESSIV_COM1");
  unsetenv("TESSIV_COM2");
}

}  // namespace
