// The host's serial lines on socket pairs, pipes, ptys and loopback TCP, and the COM
// wiring read from the environment.
#include "tests/platform/lines_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <termios.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drop_line.h"
#include "platform/host.h"
#include "platform/host/charset_line.h"
#include "platform/host/lines.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "tests/support/sys_check.h"
#include "tests/support/scratch_log.h"

namespace {

// COM1's line status register. A port with no line behind it must read as 0xFF, which shows the
// missing UART from the program's side.
constexpr uint16_t kCom1Lsr = 0x3FD;
constexpr uint8_t kEmptyBus = 0xFF;

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

int FileFlags(int fd) { return fcntl(fd, F_GETFL); }

// The three inputs that stand for a present caller rise and fall together, and the ring indicator
// stays low in both states.
void ExpectCarrier(SerialLine& line, bool up) {
  ModemInputs inputs = line.Inputs();
  EXPECT_EQ(inputs.dcd, up);
  EXPECT_EQ(inputs.cts, up);
  EXPECT_EQ(inputs.dsr, up);
  EXPECT_FALSE(inputs.ri);
}

// After the carrier is gone the transmitter is never held up and bytes go nowhere.
void ExpectLineDead(SerialLine& line) {
  ExpectCarrier(line, false);
  EXPECT_TRUE(line.CanSend());
  line.Send('x');
  line.Pump();
  pollfd fds[4];
  // Nothing may be offered for polling even though a byte was just sent: the descriptor of a
  // closed peer is always ready, so a sleep that watched it would return at once each time.
  EXPECT_EQ(line.PollFds(fds, 4), 0);
}

// One end of a socket pair serves as both input and output of the line, and the test plays the
// caller at the other end. The pair is declared first so that it outlives the line.
class DescriptorLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgnoreBrokenPipes();
    ASSERT_GE(pair.line, 0);
    line.Attach(pair.line, pair.line, false);
  }
  SocketPair pair;
  DescriptorLine line;
};

// Before Activate the caller's byte must stay unread in the socket and the file flags must stay as
// they were. Activate makes the descriptor non-blocking, and the next Pump picks up the byte that
// had been waiting.
TEST_F(DescriptorLineTest, TouchesNothingBeforeActivate) {
  int flags = FileFlags(pair.line);
  WriteAll(pair.peer, "x");
  line.Pump();
  pollfd fds[2];
  EXPECT_EQ(line.PollFds(fds, 2), 0);
  EXPECT_FALSE(line.HasByte());
  EXPECT_FALSE(line.Active());
  EXPECT_EQ(FileFlags(pair.line), flags);

  line.Activate();
  EXPECT_TRUE(line.Active());
  EXPECT_NE(FileFlags(pair.line) & O_NONBLOCK, 0);
  ASSERT_EQ(line.PollFds(fds, 2), 1);
  EXPECT_EQ(fds[0].fd, pair.line);
  EXPECT_EQ(fds[0].events, POLLIN);
  line.Pump();
  EXPECT_EQ(TakeReceived(line), "x");
}

// Once the machine's sleep watches the line, a read is skipped where it would find nothing;
// what comes meanwhile is read at the poll that finds it, or, in a program too busy to
// sleep, within a millisecond without one.
TEST_F(DescriptorLineTest, AWatchedLineLosesNothingItSkipsReadingFor) {
  line.Activate();
  pollfd fds[2];
  ASSERT_EQ(line.PollFds(fds, 2), 1);
  // Reporting no events tells the line that its input was empty, so the Pump after the write may
  // skip its read. The later report with POLLIN obliges the following Pump to read, and "k" must
  // come out then at the latest.
  fds[0].revents = 0;
  line.Polled(fds, 1);
  WriteAll(pair.peer, "k");
  line.Pump();
  fds[0].revents = POLLIN;
  line.Polled(fds, 1);
  line.Pump();
  EXPECT_EQ(TakeReceived(line), "k");

  line.Pump();  // finds nothing
  WriteAll(pair.peer, "m");
  // Two milliseconds is longer than the one for which a read may be skipped, so this Pump has to
  // read although no poll reported the byte.
  usleep(2000);
  line.Pump();
  EXPECT_EQ(TakeReceived(line), "m");
}

TEST_F(DescriptorLineTest, CarriesEveryByteValueBothWaysUnchanged) {
  line.Activate();
  ExpectCarrier(line, true);
  // The full range includes 0xFF, which telnet would double, and CR, LF and the control
  // characters, which a terminal would translate or act on.
  const std::string bytes = AllByteValues();
  WriteAll(pair.peer, bytes);
  line.Pump();
  EXPECT_EQ(TakeReceived(line), bytes);

  SendAll(line, bytes);
  pollfd fds[2];
  ASSERT_EQ(line.PollFds(fds, 2), 1);
  // Sent bytes wait in the line's own buffer until a Pump, and only while some wait does the line
  // ask to be woken for writing.
  EXPECT_EQ(fds[0].events, POLLIN | POLLOUT);
  line.Pump();
  EXPECT_EQ(ReadExactly(pair.peer, bytes.size()), bytes);
  // An added byte, such as an escape, would be left over here.
  EXPECT_EQ(ReadReady(pair.peer), "");
}

TEST_F(DescriptorLineTest, SendBufferFillsHoldsTheTransmitterAndDrainsInOrder) {
  int small = 1;  // the kernel rounds up to its minimum
  setsockopt(pair.line, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  line.Activate();

  // Counting modulo 251 keeps the pattern out of step with buffers sized in powers of two. A lost
  // block of 256 bytes, for example, shifts the values by 5 and fails the check below, where a
  // pattern of period 256 would hide it.
  int sent = 0;
  auto fill = [&] {
    while (line.CanSend()) line.Send(static_cast<uint8_t>(sent++ % 251));
  };
  fill();
  // Nothing reaches the kernel before a Pump, so the first fill stops exactly at the line's own
  // capacity.
  EXPECT_EQ(sent, LineBuffer::kCapacity);

  // A caller who reads nothing: the kernel's buffers fill, then the line's stays full.
  for (int round = 0; round < 10000; ++round) {
    line.Pump();
    // If a Pump makes no room, the kernel took nothing, so both its buffers and the line's are
    // full.
    if (!line.CanSend()) break;
    fill();
  }
  ASSERT_FALSE(line.CanSend());
  pollfd fds[2];
  ASSERT_EQ(line.PollFds(fds, 2), 1);
  EXPECT_NE(fds[0].events & POLLOUT, 0);

  std::string got;
  // Each read at the peer frees kernel space that the following Pump fills from the line. The
  // bound on the rounds turns a line that stops draining into a failed check and not an endless
  // loop.
  for (int round = 0; round < 100000 && static_cast<int>(got.size()) < sent; ++round) {
    got += ReadReady(pair.peer);
    line.Pump();
  }
  ASSERT_EQ(static_cast<int>(got.size()), sent);
  for (int i = 0; i < sent; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(got[i]), i % 251) << "at byte " << i;
  }
  EXPECT_TRUE(line.CanSend());
  EXPECT_EQ(line.PollFds(fds, 2), 1);
  // With nothing left to send, POLLOUT must be gone: a socket with room is always writable and
  // would end every sleep at once.
  EXPECT_EQ(fds[0].events, POLLIN);
}

// File status flags belong to the open file and are shared with each process that inherited it, so
// a leftover O_NONBLOCK would reach whoever handed the descriptor over. There is no Pump before
// Shutdown, so the flush is Shutdown's own work.
TEST_F(DescriptorLineTest, ShutdownFlushesAndGivesBackTheFileFlags) {
  int flags = FileFlags(pair.line);
  line.Activate();
  SendAll(line, "goodbye");
  line.Shutdown();
  EXPECT_EQ(ReadExactly(pair.peer, 7), "goodbye");
  EXPECT_EQ(FileFlags(pair.line), flags);
}

TEST_F(DescriptorLineTest, PeerClosingDropsCarrier) {
  line.Activate();
  ExpectCarrier(line, true);
  WriteAll(pair.peer, "last");
  pair.ClosePeer();
  // What the caller sent before closing must still be delivered. The end of file behind it has to
  // drop the carrier by the second Pump at the latest.
  line.Pump();
  EXPECT_EQ(TakeReceived(line), "last");
  line.Pump();
  ExpectLineDead(line);
}

// Unlike Shutdown, Hangup does not flush: the bytes still in the line's buffer never reach the
// peer.
TEST_F(DescriptorLineTest, HangupDropsCarrierAndDiscardsUnsentBytes) {
  line.Activate();
  SendAll(line, "unsent");
  line.Hangup();
  ExpectLineDead(line);
  EXPECT_EQ(ReadReady(pair.peer), "");
}

// Input and output are separate pipes, and the write end of the input stays open, so no end of
// file can arrive there and only the failed write can drop the carrier. Broken pipes must be
// ignored first, or SIGPIPE would end the test process.
TEST(DescriptorLineErrors, WriteErrorDropsCarrier) {
  IgnoreBrokenPipes();
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  {
    // The inner scope destroys the line while the two descriptors it uses are still open.
    DescriptorLine line;
    line.Attach(input[0], output[1], false);
    line.Activate();
    close(output[0]);
    SendAll(line, "x");
    line.Pump();
    ExpectLineDead(line);
  }
  close(input[0]);
  close(input[1]);
  close(output[1]);
}

// A terminal pair: the line works on the slave, and the test plays the user at the master. If
// openpty fails both stay -1, which is why tests check the master first. A test that closes an end
// itself must set it to -1, or the destructor would close that number a second time.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  termios Modes() const {
    termios modes{};
    tcgetattr(slave, &modes);
    return modes;
  }
};

void ExpectSameModes(const termios& got, const termios& want) {
  EXPECT_EQ(got.c_iflag, want.c_iflag);
  EXPECT_EQ(got.c_oflag, want.c_oflag);
  EXPECT_EQ(got.c_cflag, want.c_cflag);
  EXPECT_EQ(got.c_lflag, want.c_lflag);
}

void ExpectRawModes(const termios& modes) {
  EXPECT_EQ(modes.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(modes.c_oflag & OPOST, 0u);
  EXPECT_EQ(modes.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  // CSIZE masks a field of several bits, so it is compared with a value where the other modes are
  // only tested for being clear.
  EXPECT_EQ(modes.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST(StdioLineTest, TerminalIsRawFromActivateToShutdown) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  const termios original = pty.Modes();
  // The terminal must echo to begin with, or the raw check below could pass without the line
  // having changed anything.
  ASSERT_NE(original.c_lflag & ECHO, 0u);
  StdioLine line(pty.slave, pty.slave);
  EXPECT_TRUE(line.UsesStdio());
  // Constructing the line leaves the terminal alone; only Activate switches it to raw.
  ExpectSameModes(pty.Modes(), original);

  line.Activate();
  ExpectRawModes(pty.Modes());
  // No echo, no CR to LF on input, no LF to CR LF on output, no signal from Ctrl-C.
  WriteAll(pty.master, "a\r\x03z");
  line.Pump();
  EXPECT_EQ(TakeReceived(line), "a\r\x03z");
  SendAll(line, "x\n");
  line.Pump();
  // An echo of the earlier input would come ahead of these two bytes, and output processing would
  // turn "x\n" into three.
  EXPECT_EQ(ReadExactly(pty.master, 2), "x\n");
  EXPECT_EQ(ReadReady(pty.master), "");

  line.Shutdown();
  ExpectSameModes(pty.Modes(), original);
}

// Shutdown is not called here, so the destructor alone has to give the terminal back. Otherwise
// the user would be left with a shell that does not echo.
TEST(StdioLineTest, DestroyedLineRestoresTheTerminal) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  const termios original = pty.Modes();
  {
    StdioLine line(pty.slave, pty.slave);
    line.Activate();
    ExpectRawModes(pty.Modes());
  }
  ExpectSameModes(pty.Modes(), original);
}

TEST(StdioLineTest, TerminalHangupDropsCarrier) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  StdioLine line(pty.slave, pty.slave);
  line.Activate();
  ExpectCarrier(line, true);
  // Closing the master is a hang-up for the slave side. The -1 keeps the destructor from closing
  // the same number again.
  close(pty.master);
  pty.master = -1;
  line.Pump();
  ExpectLineDead(line);
}

// A listening socket on loopback that the test owns.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = SysCheck(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still zero, so the kernel picks a free one, and getsockname then
    // tells which. Tests that run side by side therefore do not compete for a fixed port.
    SysCheck(bind(fd, reinterpret_cast<sockaddr*>(&address), size), "bind to a loopback port");
    SysCheck(listen(fd, 1), "listen");
    SysCheck(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), "getsockname");
    port = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  // May be called more than once, as the destructor calls it too. A test that hands the descriptor
  // to a line sets fd to -1 itself, so that it is not closed here as well.
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// A connected client socket, or -1 (errno set).
int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and the caller is to see why the connect failed.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

const std::string kTelnetOffers =
    "\xFF\xFB\x01"   // WILL ECHO
    "\xFF\xFB\x03"   // WILL SGA
    "\xFF\xFD\x03"   // DO SGA
    "\xFF\xFB\x00"   // WILL BINARY
    "\xFF\xFD\x00";  // DO BINARY

TEST(TcpListenLineTest, TakesOneCallerAndSpeaksTelnet) {
  IgnoreBrokenPipes();
  TcpListenLine line;
  ASSERT_EQ(line.Listen("127.0.0.1", "0"), nullptr);
  ASSERT_GT(line.Port(), 0);
  EXPECT_EQ(line.Protocol(), LineProtocol::kTelnet);
  ExpectCarrier(line, false);

  // The kernel completes the connection from the listen queue, so a caller can be waiting before
  // the line is activated. Activate then takes that caller, and the carrier comes up.
  int caller = ConnectLoopback(line.Port());
  ASSERT_GE(caller, 0);
  line.Activate();
  ExpectCarrier(line, true);
  line.Pump();
  EXPECT_EQ(ReadExactly(caller, kTelnetOffers.size()), kTelnetOffers);

  int second = ConnectLoopback(line.Port());
  EXPECT_LT(second, 0) << "the listening socket stays open after the first caller";
  if (second >= 0) close(second);

  WriteAll(caller, "hi");
  // Bytes cross loopback TCP in their own time, so one Pump might come too early; the line is
  // pumped until the byte has arrived.
  PumpUntil(line, [&] { return line.HasByte(); });
  EXPECT_EQ(TakeReceived(line), "hi");

  close(caller);
  PumpUntil(line, [&] { return !line.Inputs().dcd; });
  ExpectLineDead(line);
}

TEST(TcpListenLineTest, SaysWhyItCannotListen) {
  // Kept open through the whole test, so that its port is in use when the first case tries to
  // listen on it.
  Listener taken;
  ASSERT_GT(taken.port, 0);
  const std::string takenPort = std::to_string(taken.port);
  struct Case {
    const char* address;
    std::string port;
  };
  const Case cases[] = {
      {"127.0.0.1", takenPort},
      {"192.0.2.1", "0"},  // not an address of this host
  };
  for (const Case& c : cases) {
    TcpListenLine line;
    const char* why = line.Listen(c.address, c.port.c_str());
    ASSERT_NE(why, nullptr) << c.address << ":" << c.port;
    EXPECT_STRNE(why, "");
    // A failed Listen must not leave a port number behind that looks usable.
    EXPECT_EQ(line.Port(), 0);
  }
}

TEST(ConnectLineTest, ConnectsOutAtActivateAndSpeaksRaw) {
  IgnoreBrokenPipes();
  Listener bridge;
  ConnectLine line;
  ASSERT_EQ(line.SetPeer("127.0.0.1", std::to_string(bridge.port)), nullptr);
  ExpectCarrier(line, false);
  line.Activate();
  ExpectCarrier(line, true);
  // The connect has already succeeded by way of the listen queue, which lets one thread connect
  // first and accept afterwards.
  int far = accept(bridge.fd, nullptr, nullptr);
  ASSERT_GE(far, 0);

  const std::string bytes = AllByteValues();
  SendAll(line, bytes);
  line.Pump();
  EXPECT_EQ(ReadExactly(far, bytes.size()), bytes);
  // Telnet would take these three bytes as the request DO ECHO and swallow them. A raw line has to
  // pass them on.
  WriteAll(far, "\xFF\xFD\x01");
  PumpUntil(line, [&] { return line.HasByte(); });
  EXPECT_EQ(TakeReceived(line), "\xFF\xFD\x01");
  close(far);
}

// Opening a listener and closing it again yields a port on which nothing listens, so the connect
// is refused. The line still counts as active and behaves like one whose caller has gone, so a
// program that writes to it is not held up.
TEST(ConnectLineTest, RefusedConnectLeavesCarrierDown) {
  Listener gone;
  const int port = gone.port;
  gone.Close();
  ConnectLine line;
  ASSERT_EQ(line.SetPeer("127.0.0.1", std::to_string(port)), nullptr);
  line.Activate();
  EXPECT_TRUE(line.Active());
  ExpectLineDead(line);
}

// The probing of a line's connection, as its socket options say.
std::string KeepAliveOf(int fd) {
  int on = 0, idle = 0, interval = 0, probes = 0;
  unsigned userTimeout = 0;
  socklen_t size = sizeof on;
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
  if (on == 0) return "off";
  // getsockopt writes the length back through the pointer, so it is set again before values of
  // another variable are read.
  size = sizeof idle;
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &size);
  size = sizeof userTimeout;
  getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size);
  return "idle " + std::to_string(idle) + " s, every " + std::to_string(interval) + " s, " + std::to_string(probes) +
         " probes, unacknowledged " + std::to_string(userTimeout) + " ms";
}

// The descriptor a line sleeps on, which is its connection.
int LineDescriptor(SerialLine& line) {
  pollfd fds[4];
  // For a line that offers nothing the result is -1. KeepAliveOf then reports "off", since
  // getsockopt fails and leaves its zero in place.
  return line.PollFds(fds, 4) > 0 ? fds[0].fd : -1;
}

// A caller whose path vanishes (no FIN) is found gone within about a minute on every TCP
// line; lines with no network path are left alone.
TEST(LineKeepAliveTest, EveryTcpLineProbesItsCaller) {
  IgnoreBrokenPipes();
  // A silent caller is probed after 30 seconds and given up after 3 probes 10 seconds apart: 30 +
  // 3 * 10 = 60 seconds. The limit of 60000 ms covers the other case, where sent data stays
  // unacknowledged, with the same span.
  const std::string kProbing = "idle 30 s, every 10 s, 3 probes, unacknowledged 60000 ms";

  TcpListenLine listening;
  ASSERT_EQ(listening.Listen("127.0.0.1", "0"), nullptr);
  const int caller = ConnectLoopback(listening.Port());
  ASSERT_GE(caller, 0);
  listening.Activate();
  EXPECT_EQ(KeepAliveOf(LineDescriptor(listening)), kProbing) << "tcp:";

  Listener bridge;
  ConnectLine connecting;
  ASSERT_EQ(connecting.SetPeer("127.0.0.1", std::to_string(bridge.port)), nullptr);
  connecting.Activate();
  EXPECT_EQ(KeepAliveOf(LineDescriptor(connecting)), kProbing) << "connect:";

  // A BBS hands over its caller's socket (fd:N, or standard I/O from a TCP server).
  Listener server;
  const int far = ConnectLoopback(server.port);
  const int inherited = accept(server.fd, nullptr, nullptr);
  ASSERT_GE(inherited, 0);
  DescriptorLine handed;
  handed.Attach(inherited, inherited, false);
  handed.Activate();
  EXPECT_EQ(KeepAliveOf(inherited), kProbing) << "fd: on a TCP socket";

  SocketPair pair;
  DescriptorLine local;
  local.Attach(pair.line, pair.line, false);
  local.Activate();
  EXPECT_EQ(KeepAliveOf(pair.line), "off") << "fd: on a local socket";

  // The line is shut down before its descriptor is closed, so that it can still put the file flags
  // back.
  handed.Shutdown();
  close(inherited);
  close(far);
  close(caller);
}

// --- Wiring from the environment ---

enum class Kind { kNone, kStdio, kFd, kTcp, kConnect };

// Whatever is none of the three named classes counts as a descriptor line. A new class of line
// needs its own test here, or it would pass as kFd.
Kind KindOf(SerialLine* line) {
  if (line == nullptr) return Kind::kNone;
  if (dynamic_cast<StdioLine*>(line) != nullptr) return Kind::kStdio;
  if (dynamic_cast<TcpListenLine*>(line) != nullptr) return Kind::kTcp;
  if (dynamic_cast<ConnectLine*>(line) != nullptr) return Kind::kConnect;
  return Kind::kFd;
}

constexpr const char* kComVariables[] = {"TESSIV_COM1", "TESSIV_COM2", "TESSIV_COM3", "TESSIV_COM4"};
constexpr const char* kLocalLineVariable = "TESSIV_COM0";

// The environment and the host's lines belong to the whole process. SetUp therefore clears
// variables the surrounding shell may have set, and TearDown ends the lines and unsets the
// variables again for the tests that follow.
class WiringTest : public ::testing::Test {
 protected:
  ScratchLog log;  // messages: a stamped line there, the plain one on standard error
  void SetUp() override {
    IgnoreBrokenPipes();
    for (const char* name : kComVariables) unsetenv(name);
    unsetenv(kLocalLineVariable);
    MachineReset();
  }
  void TearDown() override {
    HostLinesReset();
    MachineReset();
    for (const char* name : kComVariables) unsetenv(name);
    unsetenv(kLocalLineVariable);
  }
  // Values use $FD for an open socket and $PORT for a port already taken.
  std::string Expand(std::string value) {
    for (auto [token, replacement] :
         {std::pair<std::string, std::string>{"$FD", std::to_string(pair.line)},
          std::pair<std::string, std::string>{"$PORT", std::to_string(taken.port)}}) {
      // Only the first occurrence of each token is replaced, which is enough for the tables: with
      // descriptor 5, "fd:$FD,telnet" becomes "fd:5,telnet".
      size_t at = value.find(token);
      if (at != std::string::npos) value.replace(at, token.size(), replacement);
    }
    return value;
  }
  SocketPair pair;
  Listener taken;
};

// The defaults are what a line gets when its value names no protocol or character set, so table
// rows spell out only what differs.
struct Port {
  Kind kind;
  LineProtocol protocol = LineProtocol::kRaw;
  LineCharset charset = LineCharset::kDetect;
};

struct WiringCase {
  const char* name;
  const char* values[4];  // nullptr: unset
  Port ports[4];
  const char* message;  // expected on standard error, "" for none
};

const Port kUnwired{Kind::kNone};
const Port kStdioRaw{Kind::kStdio};

// An empty port list means four unwired ports, because a zeroed Port has the kind kNone. The rows
// for bad values set the other ports to "none": the first unset port would otherwise take standard
// I/O, as the first two rows show. When options conflict the last one counts, so
// "stdio,cp437,utf8" gives UTF-8.
const WiringCase kWiringCases[] = {
    {"all unset: the first port on stdio", {}, {kStdioRaw, kUnwired, kUnwired, kUnwired}, ""},
    {"none moves stdio on", {"none"}, {kUnwired, kStdioRaw, kUnwired, kUnwired}, ""},
    {"a second stdio is refused",
     {"stdio", nullptr, "stdio", "none"},
     {kStdioRaw, kUnwired, kUnwired, kUnwired},
     "TESSIV_COM3: cannot use \"stdio\": "},
    {"each backend with its default protocol",
     {"tcp:0", "connect:localhost:2323", "fd:$FD", "stdio"},
     {{Kind::kTcp, LineProtocol::kTelnet}, {Kind::kConnect}, {Kind::kFd}, kStdioRaw},
     ""},
    {"suffixes turn telnet off and on",
     {"tcp:127.0.0.1:0,raw", "connect:[::1]:23,telnet", "fd:$FD,telnet", "stdio,telnet"},
     {{Kind::kTcp}, {Kind::kConnect, LineProtocol::kTelnet}, {Kind::kFd, LineProtocol::kTelnet},
      {Kind::kStdio, LineProtocol::kTelnet}},
     ""},
    {"character sets combine with the protocol, in any order",
     {"tcp:0,telnet,utf8", "fd:$FD,cp437", "connect:h:23,utf8,raw", "stdio,cp437,utf8"},
     {{Kind::kTcp, LineProtocol::kTelnet, LineCharset::kUtf8}, {Kind::kFd, LineProtocol::kRaw, LineCharset::kCp437},
      {Kind::kConnect, LineProtocol::kRaw, LineCharset::kUtf8}, {Kind::kStdio, LineProtocol::kRaw, LineCharset::kUtf8}},
     ""},
    {"rlogin on the lines that take a caller",
     {"tcp:0,rlogin", "fd:$FD,rlogin", "stdio,rlogin,utf8", "none"},
     {{Kind::kTcp, LineProtocol::kRlogin}, {Kind::kFd, LineProtocol::kRlogin},
      {Kind::kStdio, LineProtocol::kRlogin, LineCharset::kUtf8}, kUnwired},
     ""},
    {"unknown kind", {"modem", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"modem\": "},
    {"unknown suffix", {"none", "tcp:0,fast", "none", "none"}, {}, "TESSIV_COM2: cannot use \"tcp:0,fast\": "},
    {"unknown option after a good one", {"tcp:0,telnet,latin1", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"tcp:0,telnet,latin1\": "},
    {"an empty option", {"stdio,", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"stdio,\": "},
    {"fd without number", {"fd:", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"fd:\": "},
    {"fd not a number", {"fd:3x", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"fd:3x\": "},
    {"fd not open", {"fd:987654", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"fd:987654\": Bad file"},
    {"tcp port too big", {"tcp:65536", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"tcp:65536\": "},
    {"tcp port missing", {"tcp:", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"tcp:\": "},
    {"tcp port taken", {"none", "none", "none", "tcp:127.0.0.1:$PORT"}, {},
     "TESSIV_COM4: cannot listen on \"tcp:127.0.0.1:"},
    {"connect without host", {"connect:23", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"connect:23\": "},
    {"connect to port 0", {"connect:h:0", "none", "none", "none"}, {}, "TESSIV_COM1: cannot use \"connect:h:0\": "},
};

TEST_F(WiringTest, ReadsEachPortFromItsVariable) {
  for (const WiringCase& c : kWiringCases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4; ++i) {
      if (c.values[i] != nullptr) {
        setenv(kComVariables[i], Expand(c.values[i]).c_str(), 1);
      } else {
        unsetenv(kComVariables[i]);
      }
    }
    testing::internal::CaptureStderr();
    MachineWireFromEnvironment();
    std::string message = testing::internal::GetCapturedStderr();
    if (*c.message == '\0') {
      EXPECT_EQ(message, "");
    } else {
      // rfind with position 0 matches only at the start, so this compares a prefix and leaves the
      // wording of the reason open.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      EXPECT_EQ(message.back(), '\n');
    }
    for (int com = 1; com <= 4; ++com) {
      SerialLine* line = HostLine(com);
      EXPECT_EQ(KindOf(line), c.ports[com - 1].kind) << "COM" << com;
      if (auto* descriptor = dynamic_cast<DescriptorLine*>(line)) {
        EXPECT_EQ(descriptor->Protocol(), c.ports[com - 1].protocol) << "COM" << com;
        // Wiring alone must not activate a line; a terminal, for instance, keeps its modes until
        // the port is used.
        EXPECT_FALSE(descriptor->Active());
      }
      EXPECT_EQ(HostLineCharset(com), c.ports[com - 1].charset) << "COM" << com;
    }
    if (HostLine(1) == nullptr) EXPECT_EQ(inportb(kCom1Lsr), kEmptyBus);
    // The next row wires all four ports anew and must not meet the lines of this one.
    HostLinesReset();
  }
}

TEST_F(WiringTest, TcpPortListensFromWiringOn) {
  setenv("TESSIV_COM2", "tcp:0", 1);
  MachineWireFromEnvironment();
  const int port = HostLineListenPort(2);
  ASSERT_GT(port, 0);
  EXPECT_EQ(HostLineListenPort(1), 0);
  // The caller gets through although the line was never activated, so someone can call before the
  // door opens its port.
  int caller = ConnectLoopback(port);
  EXPECT_GE(caller, 0);
  if (caller >= 0) close(caller);
  HostLinesReset();
  EXPECT_LT(ConnectLoopback(port), 0) << "reset closes the listener";
}

// A listening socket handed over on fd:N is served as tcp: is: telnet, one caller.
TEST_F(WiringTest, AnInheritedListenerTakesItsCallerAsTcpDoes) {
  Listener listener;
  const int port = listener.port;
  setenv("TESSIV_COM2", ("fd:" + std::to_string(listener.fd)).c_str(), 1);
  listener.fd = -1;  // the line owns it now
  MachineWireFromEnvironment();
  // The number is read from the inherited socket itself, since the setting names only a
  // descriptor.
  EXPECT_EQ(HostLineListenPort(2), port);
  auto* line = dynamic_cast<DescriptorLine*>(HostLine(2));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Protocol(), LineProtocol::kTelnet);
  int caller = ConnectLoopback(port);
  ASSERT_GE(caller, 0);
  line->Activate();
  EXPECT_TRUE(line->Inputs().dcd);
  close(caller);
  HostLinesReset();
}

// A hang-up ends every call, whatever line it is on: a socket's stalled output held a
// door that only dropped the standard I/O line.
TEST_F(WiringTest, HangupDropsEveryLinesCarrier) {
  setenv("TESSIV_COM2", Expand("fd:$FD").c_str(), 1);
  MachineWireFromEnvironment();
  ASSERT_EQ(KindOf(HostLine(1)), Kind::kStdio);
  // Both carriers are up from the wiring on. Checking this first shows that it is the hang-up that
  // brings them down.
  EXPECT_TRUE(HostLine(1)->Inputs().dcd);
  EXPECT_TRUE(HostLine(2)->Inputs().dcd);
  HostLinesHangup();
  EXPECT_FALSE(HostLine(1)->Inputs().dcd);
  EXPECT_FALSE(HostLine(2)->Inputs().dcd);
}

// The door's own end: standard I/O on a terminal, raw once the port is used, and given
// back at Halt.
TEST_F(WiringTest, HaltRestoresTheStdioTerminal) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  const termios original = pty.Modes();
  // The statement runs in a child process, so neither the dup2 calls nor Halt touch the test's own
  // descriptors. Exit code 1 reports a terminal that did not become raw, and 7 is the code given
  // to Halt.
  EXPECT_EXIT(
      {
        dup2(pty.slave, STDIN_FILENO);
        dup2(pty.slave, STDOUT_FILENO);
        MachineWireFromEnvironment();
        HostLine(1)->Activate();
        termios modes{};
        tcgetattr(STDIN_FILENO, &modes);
        if (!HostStdioLineActive() || (modes.c_lflag & ECHO) != 0) _exit(1);
        Halt(7);
      },
      ::testing::ExitedWithCode(7), "");
  // Modes belong to the terminal and not to a process, so the parent can see here what the child
  // left behind.
  ExpectSameModes(pty.Modes(), original);
}

// The line a drop file names, after the environment's wiring: DOOR32.SYS's socket moves
// COM1 onto it, and TESSIV_COM0 gives calls the drop file calls local a line on COM1.
struct DropLineCase {
  const char* name;
  const char* com0;  // TESSIV_COM0, nullptr: unset
  const char* com1;  // TESSIV_COM1
  const char* com2;  // TESSIV_COM2
  DropLineKind kind;
  uint16_t comPort;
  int handle;        // -2: the test's open socket
  uint16_t port;     // what the door is to open
  Port com1After;
  const char* message;
};

// A row of its own uses -1 for a call without a socket, so the marker for the test's socket has to
// be another value.
constexpr int kTestSocket = -2;
const Port kFdTelnet{Kind::kFd, LineProtocol::kTelnet};

// A set TESSIV_COM1 wins so fully that handle 987654 beside it draws no message. Without it, the
// same handle leaves COM1 unwired, yet the door is still told to open port 1. TESSIV_COM0 counts
// only for local calls, where it turns port 0 into 1. It may take standard I/O from COM1, whose
// place it fills, but not from COM2.
const DropLineCase kDropLineCases[] = {
    {"a COM port keeps the wiring", "stdio", nullptr, nullptr, DropLineKind::kComPort, 2, 0, 2, kStdioRaw, ""},
    {"a handed-over socket becomes COM1, with telnet", nullptr, nullptr, nullptr, DropLineKind::kSocket, 1,
     kTestSocket, 1, kFdTelnet, ""},
    {"TESSIV_COM1 wins over the socket", nullptr, "tcp:0", nullptr, DropLineKind::kSocket, 1, kTestSocket, 1,
     {Kind::kTcp, LineProtocol::kTelnet}, ""},
    {"TESSIV_COM1 with a raw socket", nullptr, "fd:$FD,raw", nullptr, DropLineKind::kSocket, 1, 987654, 1,
     {Kind::kFd}, ""},
    {"no socket handed over (-1) leaves COM1 as wired", nullptr, nullptr, nullptr, DropLineKind::kSocket, 1, -1, 1,
     kStdioRaw, ""},
    {"a handle that is not open leaves COM1 unwired", nullptr, nullptr, nullptr, DropLineKind::kSocket, 1, 987654, 1,
     kUnwired, "Drop file: cannot use socket handle 987654: Bad file"},
    {"a local call stays local", nullptr, nullptr, nullptr, DropLineKind::kLocal, 0, 0, 0, kStdioRaw, ""},
    {"TESSIV_COM0 puts a local call on COM1", "stdio", nullptr, nullptr, DropLineKind::kLocal, 0, 0, 1, kStdioRaw,
     ""},
    {"TESSIV_COM0 takes standard I/O from COM1", "stdio", "stdio", nullptr, DropLineKind::kLocal, 0, 0, 1,
     kStdioRaw, ""},
    {"TESSIV_COM0 on a descriptor with telnet", "fd:$FD,telnet", "none", nullptr, DropLineKind::kLocal, 0, 0, 1,
     kFdTelnet, ""},
    {"TESSIV_COM0 cannot take stdio from COM2", "stdio", "none", "stdio", DropLineKind::kLocal, 0, 0, 1, kUnwired,
     "TESSIV_COM0: cannot use \"stdio\": another port"},
    {"TESSIV_COM0 that names no line", "modem", nullptr, nullptr, DropLineKind::kLocal, 0, 0, 1, kUnwired,
     "TESSIV_COM0: cannot use \"modem\": "},
};

void SetOrUnset(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST_F(WiringTest, TheDropFileChoosesTheLineBehindCom1) {
  for (const DropLineCase& c : kDropLineCases) {
    SCOPED_TRACE(c.name);
    // The string Expand returns lives until the end of the whole statement, and setenv copies it,
    // so the pointer stays valid long enough.
    SetOrUnset(kLocalLineVariable, c.com0 != nullptr ? Expand(c.com0).c_str() : nullptr);
    SetOrUnset("TESSIV_COM1", c.com1 != nullptr ? Expand(c.com1).c_str() : nullptr);
    // COM2 defaults to "none" and is not left unset, because it would take over standard I/O in
    // the rows where COM1 is "none".
    SetOrUnset("TESSIV_COM2", c.com2 != nullptr ? Expand(c.com2).c_str() : "none");
    MachineWireFromEnvironment();
    // Capturing starts after the wiring, so only messages from the choice of the drop line are
    // compared.
    testing::internal::CaptureStderr();
    const int handle = c.handle == kTestSocket ? pair.line : c.handle;
    EXPECT_EQ(MachineUseDropLine(c.kind, c.comPort, handle), c.port);
    std::string message = testing::internal::GetCapturedStderr();
    if (*c.message == '\0') {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
    SerialLine* line = HostLine(1);
    EXPECT_EQ(KindOf(line), c.com1After.kind);
    if (auto* descriptor = dynamic_cast<DescriptorLine*>(line)) {
      EXPECT_EQ(descriptor->Protocol(), c.com1After.protocol);
      EXPECT_FALSE(descriptor->Active());
    }
    if (line == nullptr) EXPECT_EQ(inportb(kCom1Lsr), kEmptyBus);
    HostLinesReset();
  }
}

// The socket a BBS hands over carries the call: COM1's UART talks through it.
TEST_F(WiringTest, TheHandedOverSocketCarriesTheCall) {
  MachineWireFromEnvironment();
  ASSERT_EQ(MachineUseDropLine(DropLineKind::kSocket, 1, pair.line), 1);
  // Fetched only now, because the call above puts another line behind COM1 in place of the
  // standard I/O line wired first.
  SerialLine* line = HostLine(1);
  ASSERT_NE(line, nullptr);
  line->Activate();
  WriteAll(pair.peer, "Q");
  PumpUntil(*line, [&] { return line->HasByte(); });
  EXPECT_EQ(line->TakeByte(), 'Q');
  EXPECT_FALSE(HostStdioLineActive()) << "standard I/O is no longer a caller's line";
}

}  // namespace
