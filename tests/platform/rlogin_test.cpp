// RLogin on a line: the handshake read and answered before the door may send, the
// caller's names kept, window-size messages taken out of the stream wherever they fall,
// and a bad handshake refused in one line and hung up on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <crypt.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/host/lines.h"
#include "platform/host/rlogin_access.h"
#include "platform/machine.h"
#include "platform/rlogin_caller.h"
#include "platform/settings.h"
#include "tests/platform/lines_test.h"

namespace {

// The length is passed in because the wire strings hold NUL bytes, at which a string built from
// the pointer alone would stop.
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }
// The sizeof counts the NULs written in the literal, and the 1 taken off is the terminator the
// language adds. It needs a literal: for a pointer, sizeof would give the pointer's size.
#define B(literal) Bytes(literal, sizeof(literal) - 1)

// An empty first string, the client user, the server user, and the terminal type with its speed,
// each ended by a NUL. Tests that compare names or cut the handshake in two depend on this exact
// layout.
const std::string kHandshake = B("\0[ABC]Rita\0secret\0ansi-bbs/38400\0");
// Rows, columns and pixels; the numbers hold an 0xFF and an 's' that must go too.
const std::string kWindowSize = B("\xFF\xFFss\x00\x19\x00\x50\xFF\xFFss");
// One NUL byte, not an empty string; B keeps it.
const std::string kAnswer = B("\0");

constexpr const char* kTrustLocal = "TESSIV_RLOGIN_LOOPBACK";

// The text a refused caller must receive: a byte of value 1, the reason, and a line end. The same
// reasons are matched in the log without the leading byte.
std::string Refusal(const char* why) { return "\x01" + std::string(why) + "\r\n"; }

struct StreamCase {
  const char* name;
  std::string wire;
  std::string door;    // what reaches the UART
  std::string answer;  // what the caller gets back
  // Also decides the log check: a refused handshake must leave something on stderr, a served one
  // nothing.
  bool hungUp;
};

// A window-size message is 12 bytes, a four-byte marker and eight bytes of numbers, and goes as a
// whole. Bytes that might begin a marker are held until the next ones decide. So FF a FF delivers
// FF a and keeps the last FF waiting, while FF FF s a proves to be no marker and all four bytes
// come through. In FF FF FF s s the first FF is a key and the marker starts at the second.
// Literals such as "\xFF" "a" are split because a hex escape would otherwise swallow the a as
// another digit.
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
    {"a tag without a name", B("\0[ABC]\0rita\0ansi\0"), "", Refusal("the handshake names no client user"), true},
    {"an escape in a name", B("\0ri\x1b[2Jta\0x\0ansi\0"), "", Refusal("the handshake holds a control character"),
     true},
    {"a string past the limit", B("\0") + std::string(RloginFilter::kMaxField + 1, 'a') + B("\0x\0ansi\0"), "",
     Refusal("a handshake string is too long"), true},
    {"keys after a refusal go nowhere", B("x\0\0\0q"), "", Refusal("the handshake does not begin with a NUL byte"),
     true},
};

// The socket pairs' peers are on this host; the sysop trusts them here.
class RloginLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgnoreBrokenPipes();
    // Set before any handshake arrives: this fixture sets up no secret for the tag ABC, so
    // kHandshake is served on trust alone.
    setenv(kTrustLocal, "1", 1);
    MachineReset();
    line.Attach(pair.line, pair.line, false);
    line.SetProtocol(LineProtocol::kRlogin);
    line.Activate();
  }
  void TearDown() override { unsetenv(kTrustLocal); }
  // Declared before line, so it is destroyed after it: the descriptor stays open for as long as
  // the line that uses it exists. The local pairs in the tests below keep the same order.
  SocketPair pair;
  DescriptorLine line;
};

TEST_F(RloginLineTest, ReadsTheHandshakeAndTakesWindowSizesOut) {
  // Fed whole, the handshake and the keys behind it arrive together and no key may be lost; fed
  // byte by byte, every marker and string is split across calls to Pump, so the line must carry
  // its state from one to the next.
  for (Feed feed : {Feed::kWhole, Feed::kByteByByte}) {
    for (const StreamCase& c : kStreamCases) {
      SCOPED_TRACE(std::string(c.name) + ", fed " + FeedName(feed));
      // A refused line is hung up and a served one may still hold back bytes, so each case gets
      // its own socket pair and line.
      SocketPair fresh;
      DescriptorLine caseLine;
      caseLine.Attach(fresh.line, fresh.line, false);
      caseLine.SetProtocol(LineProtocol::kRlogin);
      caseLine.Activate();
      // The capture spans both the feeding and the extra pump, since a refusal is logged while the
      // line is pumped.
      testing::internal::CaptureStderr();
      FeedLine(caseLine, fresh.peer, c.wire, feed);
      caseLine.Pump();
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(TakeReceived(caseLine), c.door);
      // ReadReady does not wait, so the answer or refusal must already have been written by the
      // pumps above.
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
    const char* tag;
    const char* name;
    const char* server;
    const char* terminal;
    uint32_t speed;
  };
  // clientUser keeps what was sent, while tag and name are its parts: [dp2]bob gives DP2 in
  // capitals and bob. The hyphen makes [A-B] no tag, so the name keeps the brackets. A speed that
  // is missing or not a number, as in vt100/fast, reads as 0, and /115200 leaves the terminal type
  // empty. The server user is still there because a trusted local peer has no secret checked.
  const NamesCase cases[] = {
      {kHandshake, "[ABC]Rita", "ABC", "Rita", "secret", "ansi-bbs", 38400},
      {B("\0bob\0\0xterm\0"), "bob", "", "bob", "", "xterm", 0},
      {B("\0[dp2]bob\0b\0vt100/fast\0"), "[dp2]bob", "DP2", "bob", "b", "vt100", 0},
      {B("\0[A-B]bob\0b\0/115200\0"), "[A-B]bob", "", "[A-B]bob", "b", "", 115200},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.client + std::string(" ") + c.terminal);
    SocketPair fresh;
    DescriptorLine caseLine;
    caseLine.Attach(fresh.line, fresh.line, false);
    caseLine.SetProtocol(LineProtocol::kRlogin);
    caseLine.Activate();
    FeedLine(caseLine, fresh.peer, c.wire, Feed::kWhole);
    // The caller's fields are compared only once the handshake has been accepted; a failure here
    // ends the whole test, not just this case.
    ASSERT_TRUE(caseLine.Rlogin().Answered());
    const RloginCaller& caller = caseLine.Rlogin().Caller();
    EXPECT_EQ(caller.clientUser, c.client);
    EXPECT_EQ(caller.tag, c.tag);
    EXPECT_EQ(caller.name, c.name);
    EXPECT_EQ(caller.serverUser, c.server);
    EXPECT_EQ(caller.terminalType, c.terminal);
    EXPECT_EQ(caller.speed, c.speed);
  }
}

TEST_F(RloginLineTest, TheDoorSendsNothingBeforeTheAnswerAndRawBytesAfter) {
  EXPECT_FALSE(line.CanSend()) << "the answer must come first";
  // The first eight bytes end inside the client user, after [ABC]Ri, so the line has to keep the
  // partial string until the rest comes.
  WriteAll(pair.peer, kHandshake.substr(0, 8));
  line.Pump();
  EXPECT_FALSE(line.CanSend());
  EXPECT_EQ(ReadReady(pair.peer), "");
  WriteAll(pair.peer, kHandshake.substr(8));
  line.Pump();
  ASSERT_TRUE(line.CanSend());
  // The door's 0xFF and NUL must go out unchanged: nothing is doubled or escaped on the way to the
  // caller.
  SendAll(line, B("a\xFF\0"));
  line.Pump();
  // One answer byte and three from the door, in that order.
  EXPECT_EQ(ReadExactly(pair.peer, 4), kAnswer + B("a\xFF\0"));
}

TEST_F(RloginLineTest, AHandshakeCutByAHangupEndsTheCall) {
  // The leading NUL and the client user only; the server user and the terminal string never come.
  WriteAll(pair.peer, B("\0rita\0"));
  line.Pump();
  pair.ClosePeer();
  testing::internal::CaptureStderr();
  // PumpUntil gives up after 1000 rounds, so the check on Connected below is what tells a noticed
  // hangup from a line that never saw it.
  PumpUntil(line, [&] { return !line.Connected(); });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(line.Connected());
  EXPECT_FALSE(line.Rlogin().Answered());
  EXPECT_NE(log.find("RLogin: the call ended before its handshake was complete"), std::string::npos) << log;
}

TEST_F(RloginLineTest, AHandshakeThatNeverEndsIsRefusedAtItsDeadline) {
  WriteAll(pair.peer, B("\0rita\0"));
  line.Pump();
  // The deadline must lie ahead but no further than the whole budget. The clock is read again
  // after DueNs, which can only raise the upper bound, so a slow run does not fail that check.
  const int64_t due = line.DueNs();
  EXPECT_GT(due, MachineNowNs());
  EXPECT_LE(due, MachineNowNs() + RloginFilter::kHandshakeBudgetNs);
  testing::internal::CaptureStderr();
  // Waits out the rest of the budget on the machine's own clock; the pump after it is the one that
  // finds the deadline passed.
  MachineWaitUntil(due);
  line.Pump();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(line.Connected());
  EXPECT_EQ(ReadReady(pair.peer), Refusal("no complete handshake within 5 seconds"));
  EXPECT_NE(log.find("RLogin: no complete handshake within 5 seconds"), std::string::npos) << log;
  // Zero means nothing is due any more, so an ended call leaves no deadline behind to wake for.
  EXPECT_EQ(line.DueNs(), 0);
}

TEST_F(RloginLineTest, TheDoorReadsTheCallerFromItsComPort) {
  SocketPair other;
  // For descriptor 7 this reads fd:7,rlogin. The line is then built from the environment, not by
  // hand as in the other tests.
  const std::string value = "fd:" + std::to_string(other.line) + ",rlogin";
  setenv("TESSIV_COM1", value.c_str(), 1);
  setenv("TESSIV_COM2", "none", 1);
  MachineWireFromEnvironment();
  // Hides the fixture's line of the same name: from here on line is the one wired to COM1.
  SerialLine* line = HostLine(1);
  ASSERT_NE(line, nullptr);
  line->Activate();
  RloginCaller caller;
  EXPECT_FALSE(MachineRloginCaller(1, &caller)) << "not before the handshake";
  // The handshake is served because SetUp's trust setting covers this socket pair too.
  FeedLine(*line, other.peer, kHandshake, Feed::kWhole);
  ASSERT_TRUE(MachineRloginCaller(1, &caller));
  EXPECT_EQ(caller.clientUser, "[ABC]Rita");
  EXPECT_FALSE(MachineRloginCaller(2, &caller)) << "no line";
  // Done while other still holds its descriptor open, since the wired line uses it until then. The
  // variables go as well, because the environment outlives the test.
  HostLinesReset();
  unsetenv("TESSIV_COM1");
  unsetenv("TESSIV_COM2");
}

// --- who may connect ---

constexpr const char* kSecretAbc = "TESSIV_RLOGIN_SECRET_ABC";
// The part after the last underscore is the system tag, so a client user [BAD]name is checked
// against this variable.
constexpr const char* kSecretBad = "TESSIV_RLOGIN_SECRET_BAD";
constexpr const char* kSecretOld = "TESSIV_RLOGIN_SECRET_OLD";

// The method is a prefix such as $y$ that picks the hash scheme, with 0 asking for its default
// cost. Given no random bytes, crypt_gensalt_rn fetches its own, so the hash differs on every run
// and can be tested only by its prefix or by checking a secret against it. Any failure returns an
// empty string.
std::string HashOf(const char* secret, const char* method) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(method, 0, nullptr, 0, salt, sizeof salt) == nullptr) return "";
  // Zeroed because the crypt functions require it before first use. The returned hash points into
  // this buffer and is copied into the string before the buffer goes away.
  crypt_data work{};
  const char* hash = crypt_rn(secret, salt, &work, sizeof work);
  return hash != nullptr ? hash : "";
}

struct AdmitCase {
  const char* name;
  const char* clientUser;
  const char* serverUser;
  bool localPeer;
  bool trustLocal;
  const char* refusal;  // nullptr: served
};

// Trust needs both flags, a local peer and the setting; with either missing, the caller must name
// a tag and give its secret. The tag is looked up in capitals, so [abc] finds the secret of ABC.
// The refusals separate a missing or malformed tag, a tag with no secret set up, a secret not
// given, a stored value of the wrong kind and a wrong secret. The overlong tag has 17 letters.
const AdmitCase kAdmitCases[] = {
    {"a local peer the sysop trusts needs no tag or secret", "Rita", "", true, true, nullptr},
    {"a local peer is not trusted by default", "Rita", "", true, false,
     "the client user names no system tag, as in [TAG]name"},
    {"trust covers local peers only", "Rita", "", false, true, "the client user names no system tag, as in [TAG]name"},
    {"the tag's secret", "[ABC]Rita", "open sesame", false, false, nullptr},
    {"the tag in any case", "[abc]Rita", "open sesame", false, false, nullptr},
    {"the secret from a local peer", "[ABC]Rita", "open sesame", true, false, nullptr},
    {"a wrong secret", "[ABC]Rita", "open sesame!", false, false, "the secret given for system tag ABC is wrong"},
    {"no secret", "[ABC]Rita", "", false, false, "no secret was given for system tag ABC"},
    {"a tag without a secret", "[XYZ]Rita", "open sesame", false, false, "no secret is set up for system tag XYZ"},
    {"a secret set up in the clear", "[BAD]Rita", "open sesame", false, false,
     "the secret set up for system tag BAD is not a salted hash"},
    {"a legacy hash", "[OLD]Rita", "open sesame", false, false,
     "the secret set up for system tag OLD is not a salted hash"},
    {"a tag of other characters", "[A-B]Rita", "x", false, false, "the client user names no system tag, as in [TAG]name"},
    {"an empty tag", "[]Rita", "x", false, false, "the client user names no system tag, as in [TAG]name"},
    {"a tag too long", "[ABCDEFGHIJKLMNOPQ]Rita", "x", false, false,
     "the client user names no system tag, as in [TAG]name"},
};

class RloginAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(kSecretAbc, HashOf("open sesame", "$y$").c_str(), 1);
    // The secret itself instead of a hash: the right words must still be refused, not compared as
    // plain text.
    setenv(kSecretBad, "open sesame", 1);
    // A real hash of the right secret, but by the old $1$ method, which is refused for its kind.
    setenv(kSecretOld, HashOf("open sesame", "$1$").c_str(), 1);
  }
  void TearDown() override {
    // The trust variable is cleared too, since the table test may leave it set after its last row.
    for (const char* name : {kSecretAbc, kSecretBad, kSecretOld, kTrustLocal}) unsetenv(name);
  }
};

TEST_F(RloginAccessTest, ServesATagWithItsSecretOrATrustedLocalPeer) {
  // HashOf returns an empty string when the library lacks the method. Stopping here shows that
  // cause instead of a row of puzzling refusals.
  ASSERT_EQ(std::string(getenv(kSecretAbc)).rfind("$y$", 0), 0u);
  for (const AdmitCase& c : kAdmitCases) {
    SCOPED_TRACE(c.name);
    // Both branches act, because the setting from the previous row is still in the environment.
    if (c.trustLocal) {
      setenv(kTrustLocal, "1", 1);
    } else {
      unsetenv(kTrustLocal);
    }
    RloginCaller caller;
    caller.clientUser = Text(c.clientUser);
    caller.serverUser = Text(c.serverUser);
    // Fills in the tag and name from clientUser. It has to run before RloginAdmit, which decides
    // by the tag.
    RloginSplitClientUser(&caller);
    const char* why = RloginAdmit(&caller, c.localPeer);
    // A string must not be built from a null pointer, so null on either side becomes the word
    // served before the two are compared.
    EXPECT_EQ(why == nullptr ? std::string("served") : std::string(why),
              c.refusal == nullptr ? std::string("served") : std::string(c.refusal));
    // The word occurs in the right secret, in the wrong one and in the clear text stored for BAD,
    // so this catches a leak of either the caller's secret or the stored one.
    if (why != nullptr) EXPECT_EQ(std::string(why).find("sesame"), std::string::npos) << "a secret in the message";
  }
}

TEST_F(RloginAccessTest, TakesTheCheckedSecretOutOfTheCallersRecord) {
  // The secret must be gone after a refusal as well as after a success, so that no later reader of
  // the record finds it.
  for (const char* secret : {"open sesame", "wrong"}) {
    RloginCaller caller;
    caller.clientUser = Text("[ABC]Rita");
    caller.serverUser = Text(secret);
    RloginSplitClientUser(&caller);
    RloginAdmit(&caller, false);
    EXPECT_TRUE(caller.serverUser.empty()) << secret;
  }
  // Replaces the yescrypt hash from SetUp with one by another method for the same tag; TearDown
  // removes it.
  setenv(kSecretAbc, HashOf("open sesame", "$6$").c_str(), 1);
  RloginCaller caller;
  caller.clientUser = Text("[ABC]Rita");
  caller.serverUser = Text("open sesame");
  RloginSplitClientUser(&caller);
  EXPECT_EQ(RloginAdmit(&caller, false), nullptr) << "SHA-512 as well as yescrypt";
}

TEST_F(RloginAccessTest, ASecretMayBeSetUpInTheSettingsFile) {
  // The process id keeps test runs going on at the same time from sharing the file.
  const std::string path = "/tmp/tessiv-rlogin-" + std::to_string(getpid()) + ".cfg";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before SettingsReadFile opens it.
  std::ofstream(path) << "TESSIV_RLOGIN_SECRET_CFG=" << HashOf("open sesame", "$6$") << "\n";
  testing::internal::CaptureStderr();
  SettingsReadFile(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a known key";
  RloginCaller caller;
  // The tag in small letters must find the key that ends in CFG, as it does for secrets from the
  // environment.
  caller.clientUser = Text("[cfg]Rita");
  caller.serverUser = Text("open sesame");
  RloginSplitClientUser(&caller);
  EXPECT_EQ(RloginAdmit(&caller, false), nullptr);
  SettingsReadFile(nullptr);
  std::remove(path.c_str());
}

TEST(RloginPeerTest, TellsAPeerOnThisHostFromOneElsewhere) {
  SocketPair local;
  EXPECT_TRUE(RloginPeerIsLocal(local.line)) << "a local socket";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_TRUE(RloginPeerIsLocal(pipeFds[0])) << "a pipe";
  close(pipeFds[0]);
  close(pipeFds[1]);
  // Nothing is known about the other end here, and an unknown peer must count as not local, or
  // trust could be given without grounds.
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_FALSE(RloginPeerIsLocal(unconnected)) << "a socket without a peer";
  close(unconnected);
  struct AddressCase {
    std::string address;
    bool local;
  };
  // The last form is IPv4 loopback written as an IPv6 address, the way a socket that accepts both
  // families reports an IPv4 caller.
  std::vector<AddressCase> addresses = {{"127.0.0.1", true}, {"::1", true}, {"::ffff:127.0.0.1", true}};
  // A connection to this host's own network address comes from that address, as a remote
  // BBS's comes from its own.
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
      // An interface may have no address at all, so the null test has to come first. The first
      // IPv4 address outside loopback is enough, and a host without one runs just the loopback
      // cases.
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
      // Expected to be not local although the connection stays on this host: only the address is
      // judged.
      addresses.push_back({text, false});
      break;
    }
    freeifaddrs(interfaces);
  }
  for (const AddressCase& c : addresses) {
    SCOPED_TRACE(c.address);
    const char* address = c.address.c_str();
    const bool v6 = std::strchr(address, ':') != nullptr;
    // Large enough for either family, and zeroed so that the port is 0 and bind picks a free one.
    sockaddr_storage at{};
    socklen_t size = 0;
    if (v6) {
      auto& a6 = reinterpret_cast<sockaddr_in6&>(at);
      a6.sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, address, &a6.sin6_addr), 1);
      size = sizeof a6;
    } else {
      auto& a4 = reinterpret_cast<sockaddr_in&>(at);
      a4.sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, address, &a4.sin_addr), 1);
      size = sizeof a4;
    }
    const int listener = socket(at.ss_family, SOCK_STREAM, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), size) != 0) {
      close(listener);
      continue;  // no IPv6 here
    }
    ASSERT_EQ(listen(listener, 1), 0);
    // Reads back the port that was chosen; connect below uses the same structure and would
    // otherwise aim at port 0.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const int caller = socket(at.ss_family, SOCK_STREAM, 0);
    // The listening socket's queue completes the connection, so one thread can connect first and
    // accept afterwards without blocking.
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&at), size), 0);
    const int served = accept(listener, nullptr, nullptr);
    EXPECT_EQ(RloginPeerIsLocal(served), c.local);
    close(served);
    close(caller);
    close(listener);
  }
}

}  // namespace
