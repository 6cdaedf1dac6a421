// Telnet on a line: the door's offers, commands taken out of what the caller sends,
// 0xFF doubled in what the door sends, and the caller's Enter read as CR.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/host/lines.h"
#include "tests/platform/lines_test.h"
#include "tests/support/line_buffer_bytes.h"

namespace {

// Telnet bytes, spelled out.
#define TN_IAC "\xFF"
// Each is a literal of its own, so neighbours join into one string at compile time. The split also
// ends the hex escape: "\xFF" "b" is two bytes, while in "\xFFb" the b would be read as another
// hex digit.
#define TN_DONT "\xFE"
#define TN_DO "\xFD"
#define TN_WONT "\xFC"
#define TN_WILL "\xFB"
#define TN_SB "\xFA"
#define TN_SE "\xF0"
#define TN_NOP "\xF1"
#define TN_AYT "\xF6"
#define TN_OPT_BINARY "\x00"
#define TN_OPT_ECHO "\x01"
#define TN_OPT_SGA "\x03"
#define TN_OPT_TTYPE "\x18"
#define TN_OPT_NAWS "\x1F"
#define TN_OPT_COMPRESS2 "\x56"

std::string Bytes(const char* s, size_t n) { return std::string(s, n); }
// Takes the length from the literal's array, less its closing NUL, so that NUL bytes inside it are
// kept. It works on literals only; for a pointer, sizeof would give the pointer's size.
#define B(literal) Bytes(literal, sizeof(literal) - 1)

// Five offers of three bytes, 15 in all, compared as one string, so their order counts as well.
const std::string kOffers =
    B(TN_IAC TN_WILL TN_OPT_ECHO TN_IAC TN_WILL TN_OPT_SGA TN_IAC TN_DO TN_OPT_SGA TN_IAC TN_WILL TN_OPT_BINARY TN_IAC TN_DO TN_OPT_BINARY);

class TelnetLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgnoreBrokenPipes();
    // The same end of the socket pair serves for reading and writing; the test plays the caller at
    // the other end. The protocol is chosen before Activate, which is when the offers are made.
    line.Attach(pair.line, pair.line, false);
    line.SetProtocol(LineProtocol::kTelnet);
  }
  // Activates and takes the offers off the wire.
  void Connect() {
    line.Activate();
    line.Pump();
    ASSERT_EQ(ReadExactly(pair.peer, kOffers.size()), kOffers);
  }
  SocketPair pair;
  DescriptorLine line;
};

// Pumping before Activate must send nothing, and pumping again after the offers were taken must
// not repeat them.
TEST_F(TelnetLineTest, OffersEchoSuppressGoAheadAndBinaryAtConnect) {
  line.Pump();
  EXPECT_EQ(ReadReady(pair.peer), "") << "nothing before the port is used";
  Connect();
  line.Pump();
  EXPECT_EQ(ReadReady(pair.peer), "");
}

struct InputCase {
  const char* name;
  std::string wire;     // what the caller's client sends
  std::string door;     // what reaches the UART
  std::string answers;  // what the door answers on the wire
};

// An answer is due only where the caller asks for something not offered: DO gets WONT and WILL
// gets DONT. Echo depends on the direction, so the caller's DO ECHO agrees with the offer while
// its WILL ECHO is refused. In the last case CR LF, CR NUL, a lone CR and CR LF make four Enters.
const InputCase kInputCases[] = {
    {"plain text", "abc", "abc", ""},
    {"doubled 0xFF is one data byte", B("a" TN_IAC TN_IAC "b"), B("a\xFF" "b"), ""},
    {"commands removed", B("a" TN_IAC TN_NOP "b" TN_IAC TN_AYT "c"), "abc", ""},
    {"agreeing to the offers needs no answer",
     B(TN_IAC TN_DO TN_OPT_ECHO TN_IAC TN_DO TN_OPT_SGA TN_IAC TN_WILL TN_OPT_SGA TN_IAC TN_DO TN_OPT_BINARY TN_IAC TN_WILL TN_OPT_BINARY "x"), "x", ""},
    {"other options refused", B("a" TN_IAC TN_DO TN_OPT_TTYPE "b" TN_IAC TN_WILL TN_OPT_NAWS "c"), "abc",
     B(TN_IAC TN_WONT TN_OPT_TTYPE TN_IAC TN_DONT TN_OPT_NAWS)},
    {"the caller may not echo", B(TN_IAC TN_WILL TN_OPT_ECHO), "", B(TN_IAC TN_DONT TN_OPT_ECHO)},
    {"subnegotiation removed", B("x" TN_IAC TN_SB TN_OPT_NAWS "\x00\x50\x00\x19" TN_IAC TN_SE "y"), "xy", ""},
    {"refused compression asked for by subnegotiation", B("x" TN_IAC TN_SB TN_OPT_COMPRESS2 TN_IAC TN_SE "yz"), "xyz",
     ""},
    {"subnegotiation of option 255", B("x" TN_IAC TN_SB TN_IAC TN_IAC TN_SE "y"), "xy", ""},
    {"subnegotiation cut short by a command", B("x" TN_IAC TN_SB TN_OPT_NAWS "\x00\x50" TN_IAC TN_NOP "y"), "xy", ""},
    {"CR NUL is CR", B("a\r\x00" "b"), "a\rb", ""},
    {"CR LF is CR", "a\r\nb", "a\rb", ""},
    {"CR alone stays", "a\rb\r", "a\rb\r", ""},
    {"LF alone stays", "a\nb", "a\nb", ""},
    {"NUL not after CR stays", B("a\x00" "b"), B("a\x00" "b"), ""},
    {"each Enter of several", B("\r\n\r\x00\r\r\n"), "\r\r\r\r", ""},
};

TEST_F(TelnetLineTest, TakesCommandsOutOfTheInputAndAnswersThem) {
  // Byte by byte, each command and each CR pair is split between reads, so the filter has to
  // remember where it stood. The result must be the same as for the whole input at once.
  for (Feed feed : {Feed::kWhole, Feed::kByteByByte}) {
    for (const InputCase& c : kInputCases) {
      SCOPED_TRACE(std::string(c.name) + ", fed " + FeedName(feed));
      // A new line for each case, because state carries over: after an input ending in CR, a LF at
      // the start of the next would be taken as part of that Enter.
      SocketPair fresh;
      DescriptorLine caseLine;
      caseLine.Attach(fresh.line, fresh.line, false);
      caseLine.SetProtocol(LineProtocol::kTelnet);
      caseLine.Activate();
      caseLine.Pump();
      // Takes the offers off the wire, so that only answers are left for the last check.
      ASSERT_EQ(ReadExactly(fresh.peer, kOffers.size()), kOffers);

      FeedLine(caseLine, fresh.peer, c.wire, feed);
      caseLine.Pump();
      EXPECT_EQ(TakeReceived(caseLine), c.door);
      EXPECT_EQ(ReadReady(fresh.peer), c.answers);
    }
  }
}

// Longer than libtelnet keeps of one subnegotiation, fed whole, in reads and byte by byte.
TEST(TelnetFilterTest, SubnegotiationOfAnySizeNeverReachesTheDoor) {
  // 20007 bytes: x, three that open the subnegotiation, 20000 of contents, two that close it, and
  // y. In reads of 1000 that makes 21 calls, the last with 7 bytes.
  const std::string wire = B("x" TN_IAC TN_SB TN_OPT_TTYPE) + std::string(20000, 'A') + B(TN_IAC TN_SE "y");
  for (size_t chunk : {wire.size(), size_t{1000}, size_t{1}}) {
    SCOPED_TRACE("reads of " + std::to_string(chunk));
    LineBuffer toUart;
    LineBuffer toPeer;
    TelnetFilter filter;
    filter.Start(&toUart, &toPeer);
    std::string door;
    for (size_t at = 0; at < wire.size(); at += chunk) {
      filter.Receive(reinterpret_cast<const uint8_t*>(wire.data()) + at, std::min(chunk, wire.size() - at));
      // Emptied after each read, so the result doesn't depend on how much the buffer can hold.
      door += DrainLineBuffer(toUart);
    }
    EXPECT_EQ(door, "xy");
  }
}

// Only 0xFF changes on the way out: the seven bytes sent become nine. The CR gets no NUL added,
// and the one already after it is kept.
TEST_F(TelnetLineTest, DoublesFfAndLeavesLineEndsAloneInTheOutput) {
  Connect();
  SendAll(line, B("a\xFF" "b\n\r\x00\xFF"));
  line.Pump();
  const std::string want = B("a" TN_IAC TN_IAC "b\n\r\x00" TN_IAC TN_IAC);
  EXPECT_EQ(ReadExactly(pair.peer, want.size()), want);
}

TEST_F(TelnetLineTest, AnswersFitEvenWhenTheDoorFilledTheSendBuffer) {
  Connect();
  int sent = 0;
  // Nothing is pumped in this loop, so it stops at the limit set for the door's own data. That
  // limit lies kTelnetReserve below what the buffer could take, which leaves room for answers.
  while (line.CanSend()) {
    line.Send('.');
    ++sent;
  }
  EXPECT_EQ(sent, LineBuffer::kCapacity - DescriptorLine::kTelnetReserve - 1);
  // The caller refuses nothing and sends requests that must be answered.
  std::string requests;
  for (int i = 0; i < 100; ++i) requests += B(TN_IAC TN_DO TN_OPT_TTYPE);
  WriteAll(pair.peer, requests);
  line.Pump();

  std::string got;
  // Reading makes room in the socket and Pump then sends more, so the two take turns. The 300 is a
  // hundred answers of three bytes; the bound on rounds turns a lost answer into a failure, not an
  // endless loop.
  for (int round = 0; round < 1000 && got.size() < static_cast<size_t>(sent) + 300; ++round) {
    got += ReadReady(pair.peer);
    line.Pump();
  }
  std::string answers;
  for (int i = 0; i < 100; ++i) answers += B(TN_IAC TN_WONT TN_OPT_TTYPE);
  // The door's dots were queued first and must arrive first, whole, with one refusal for each
  // request after them, even though the requests are all alike.
  EXPECT_EQ(got, std::string(static_cast<size_t>(sent), '.') + answers);
}

TEST_F(TelnetLineTest, RawLineSendsNoOffersAndPassesIacThrough) {
  // Replaces the fixture's choice before Activate, so no offers are made. Commands, CR NUL and a
  // single 0xFF then pass unchanged, the last in the other direction too.
  line.SetProtocol(LineProtocol::kRaw);
  line.Activate();
  line.Pump();
  EXPECT_EQ(ReadReady(pair.peer), "");
  WriteAll(pair.peer, B(TN_IAC TN_DO TN_OPT_TTYPE "\r\x00"));
  line.Pump();
  EXPECT_EQ(TakeReceived(line), B(TN_IAC TN_DO TN_OPT_TTYPE "\r\x00"));
  SendAll(line, B(TN_IAC));
  line.Pump();
  EXPECT_EQ(ReadExactly(pair.peer, 1), B(TN_IAC));
}

}  // namespace
