#pragma once
// The host's serial lines: every backend is a pair of descriptors with a receive buffer
// (host -> UART) and a send buffer (UART -> host), moved by non-blocking read() and
// write() in Pump. DCD follows the connection: end of file, a hang-up or an I/O error
// drop it for good.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/line_buffer.h"
#include "platform/host/rlogin_filter.h"
#include "platform/serial_line.h"

struct telnet_t;

// Telnet on a line (libtelnet): offers echo, suppress-go-ahead and binary, refuses every
// other option, takes commands and subnegotiations out of the received bytes, doubles 0xFF
// in what is sent, and reads CR NUL and CR LF as CR.
class TelnetFilter {
 public:
  TelnetFilter() = default;
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // Begins a session, queueing the offers on toPeer. Received data goes to toUart.
  void Start(LineBuffer* toUart, LineBuffer* toPeer);
  void Stop();
  bool Running() const { return telnet_ != nullptr; }
  // Bytes from the peer. Answers to them go to toPeer and never outgrow the input.
  void Receive(const uint8_t* data, size_t n);
  // One byte from the UART, escaped for the peer.
  void Send(uint8_t byte);

  // libtelnet's events, handed on by its callback.
  void Deliver(const char* data, size_t n);
  void Transmit(const char* data, size_t n);

 private:
  // Where the peer's stream stands, as far as taking subnegotiations out of it goes.
  enum class Stream : uint8_t { kData, kIac, kOption, kSubnegotiationOption, kSubnegotiation, kSubnegotiationIac };
  static constexpr int kPassChunk = 256;

  void Command(uint8_t byte);
  void Keep(uint8_t byte);
  void PassKept();

  telnet_t* telnet_ = nullptr;
  LineBuffer* toUart_ = nullptr;
  LineBuffer* toPeer_ = nullptr;
  bool afterCr_ = false;
  Stream stream_ = Stream::kData;
  uint8_t kept_[kPassChunk] = {};
  int keptCount_ = 0;
};

enum class LineProtocol { kRaw, kTelnet, kRlogin };

// A line over descriptors that are already connected (fd:N; the base of the others).
// Nothing is read, written or changed on them before Activate.
class DescriptorLine : public SerialLine {
 public:
  // How long the flush at Shutdown may wait for a slow peer.
  static constexpr int kFlushMs = 2000;
  // Telnet keeps this much of the send buffer for its answers, so none is ever lost.
  static constexpr int kTelnetReserve = 1024;

  DescriptorLine() = default;
  ~DescriptorLine() override;
  DescriptorLine(const DescriptorLine&) = delete;
  DescriptorLine& operator=(const DescriptorLine&) = delete;

  // The connection's descriptors (the same one for a socket). Owned ones are closed when
  // the line ends; the others get back the file flags Activate changed.
  void Attach(int readFd, int writeFd, bool owned);
  void SetProtocol(LineProtocol protocol) { protocol_ = protocol; }
  LineProtocol Protocol() const { return protocol_; }
  bool Connected() const { return connected_; }
  const RloginFilter& Rlogin() const { return rlogin_; }
  int ReadFd() const { return readFd_; }
  // The connection is gone, as a hung-up modem: DCD drops, unsent bytes are discarded.
  void Hangup();

  bool HasByte() override { return !received_.Empty(); }
  uint8_t TakeByte() override { return received_.Empty() ? 0 : received_.Pop(); }
  bool CanSend() override;
  void Send(uint8_t byte) override;
  ModemInputs Inputs() override;
  void Activate() override;
  bool Active() const override { return activated_; }
  void Pump() override;
  int PollFds(pollfd* out, int max) override;
  void Polled(const pollfd* fds, int count) override;
  int64_t DueNs() override { return rlogin_.DueNs(); }
  void Shutdown() override;

 private:
  void BeginSession();
  void EndRefusedHandshake();
  void EndSession();
  void ReadAvailable();
  void WriteQueued();
  void Flush();
  int ReadRoom() const;
  bool ReadMayFind() const;

  int readFd_ = -1;
  int writeFd_ = -1;
  bool owned_ = false;
  int savedReadFlags_ = -1;
  int savedWriteFlags_ = -1;
  bool activated_ = false;
  bool connected_ = false;
  bool session_ = false;
  LineProtocol protocol_ = LineProtocol::kRaw;
  bool watched_ = false;       // the machine's sleep polls the descriptor for input
  bool foundNothing_ = false;  // the last read or poll found nothing to read
  int64_t foundNothingNs_ = 0;
  LineBuffer received_;
  LineBuffer toSend_;
  TelnetFilter telnet_;
  RloginFilter rlogin_;
};

// Standard input and output. A terminal on standard input is put in raw mode at Activate
// and given back its modes at Shutdown (and when the line is destroyed).
class StdioLine : public DescriptorLine {
 public:
  StdioLine();
  // Tests: other descriptors in place of 0 and 1.
  StdioLine(int inFd, int outFd);
  ~StdioLine() override;

  void Activate() override;
  void Shutdown() override;
  bool UsesStdio() const override { return true; }

 private:
  void RestoreTerminal();

  int inFd_;
  termios saved_{};
  bool terminalChanged_ = false;
};

// tcp:[ADDR:]PORT: listens from wiring on, accepts one caller at Activate (waiting for
// it), then closes the listening socket. DCD is up while that caller is connected. An
// inherited listening socket (fd:N) is served the same way.
class TcpListenLine : public DescriptorLine {
 public:
  TcpListenLine() { SetProtocol(LineProtocol::kTelnet); }
  ~TcpListenLine() override;

  // Binds and listens. Returns nullptr, or why it failed.
  const char* Listen(const char* address, const char* port);
  // Takes over a socket that is already listening; the line closes it.
  void Adopt(int listenFd);
  // The bound port (the one the system chose for port 0).
  int Port() const { return port_; }

  void Activate() override;
  void Pump() override;
  int PollFds(pollfd* out, int max) override;
  void Shutdown() override;

 private:
  bool Accept();
  void CloseListener();

  int listenFd_ = -1;
  int port_ = 0;
};

// connect:HOST:PORT: connects out at Activate, waiting about a second at most (a bridge
// whose backlog is full never answers). A failed connect is said on the log and leaves
// the line Failed, with DCD down.
class ConnectLine : public DescriptorLine {
 public:
  static constexpr int kMaxHost = 255;
  static constexpr int kMaxPort = 5;
  static constexpr int kConnectMs = 1000;

  // Returns nullptr, or why the address cannot be used.
  const char* SetPeer(std::string_view host, std::string_view port);
  void Activate() override;
  bool Failed() const { return failed_; }
  // "HOST:PORT"
  const char* Peer() const { return peer_; }

 private:
  void Fail(const char* why);

  char host_[kMaxHost + 1] = {};
  char port_[kMaxPort + 1] = {};
  char peer_[kMaxHost + kMaxPort + 2] = {};
  bool failed_ = false;
};

// HostStartup's wiring: reads TESSIV_COM1 ... TESSIV_COM4 (unset: stdio) and wires each
// port, closing the lines wired before.
void MachineWireFromEnvironment();
// The line wired to COM n (1-4) from the environment or the drop file, or nullptr; for tests.
SerialLine* HostLine(int com);
// The port a tcp: line of COM n listens on, 0 when it is not one.
int HostLineListenPort(int com);
// Unwires and closes every line wired from the environment (tests).
void HostLinesReset();
// True when a line on standard I/O is in use, so the console view must not take the terminal.
bool HostStdioLineActive();
