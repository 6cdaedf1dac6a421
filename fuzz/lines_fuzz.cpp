// A host line with the telnet filter, on a socket pair, driven from both ends: the peer
// writes and reads, the UART side takes what the line received and sends while the line
// lets it, pumps come in between, and the peer may hang up. Once everything has gone
// through, the UART side has taken exactly the data of what the peer wrote (the model in
// fuzz/telnet_model.h), and the peer has read, telnet commands taken out, exactly what
// was sent, in order. After a hangup the carrier is down, sending goes nowhere and the
// line asks to be woken for nothing.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/telnet_model.h"
#include "platform/host/lines.h"

namespace {

using telnet_model::kIac;
using telnet_model::kSb;
using telnet_model::kSe;
using telnet_model::kWill;

// Operations by the top two bits; the low six count.
constexpr uint8_t kOpMask = 0xC0;
constexpr uint8_t kCountMask = 0x3F;
constexpr uint8_t kOpPeerWrites = 0x00;  // 1-64 bytes follow
constexpr uint8_t kOpPump = 0x40;        // 1-64 pumps, the peer reading after each
constexpr uint8_t kOpUartTakes = 0x80;   // up to 1-64 bytes
constexpr uint8_t kOpUartSends = 0xC0;   // the next byte, 1-63 times, while the line lets it
constexpr uint8_t kOpHangup = 0xFF;
// Rounds of pumping that carry everything through at the end; each waits for the
// descriptors, so this is only a bound.
constexpr int kFlushRounds = 2000;
constexpr int kPollMs = 100;

// The peer's end: what it has read, and the data in it with the telnet commands out.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { HangUp(); }

  // What the socket takes now; the rest of a write to a full socket is not sent.
  void Write(const uint8_t* bytes, size_t n) {
    if (fd_ < 0) return;
    const ssize_t written = write(fd_, bytes, n);
    for (ssize_t i = 0; i < written; ++i) model_.Feed(bytes[i]);
  }

  void Read() {
    if (fd_ < 0) return;
    uint8_t chunk[4096];
    for (ssize_t n; (n = read(fd_, chunk, sizeof chunk)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) Parse(chunk[i]);
    }
  }

  void HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Connected() const { return fd_ >= 0; }
  const std::string& Expected() const { return model_.Expected(); }
  const std::string& Data() const { return data_; }

 private:
  enum class State { kData, kIac, kOption, kSubnegotiation, kSubnegotiationIac };

  // The door sends data with 0xFF doubled, negotiations and perhaps subnegotiations.
  void Parse(uint8_t b) {
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          data_.push_back(static_cast<char>(b));
        }
        break;
      case State::kIac:
        if (b == kIac) data_.push_back(static_cast<char>(kIac));
        state_ = b == kSb ? State::kSubnegotiation : b >= kWill && b != kIac ? State::kOption : State::kData;
        break;
      case State::kOption: state_ = State::kData; break;
      case State::kSubnegotiation:
        if (b == kIac) state_ = State::kSubnegotiationIac;
        break;
      case State::kSubnegotiationIac: state_ = b == kSe ? State::kData : State::kSubnegotiation; break;
    }
  }

  int fd_;
  TelnetModel model_;
  State state_ = State::kData;
  std::string data_;
};

class Session {
 public:
  Session(int lineFd, int peerFd) : peer_(peerFd) {
    line_.SetProtocol(LineProtocol::kTelnet);
    line_.Attach(lineFd, lineFd, true);
    line_.Activate();
  }

  void Pump() {
    line_.Pump();
    peer_.Read();
  }

  void UartTakes(int count) {
    for (int i = 0; i < count && line_.HasByte(); ++i) taken_.push_back(static_cast<char>(line_.TakeByte()));
  }

  void UartSends(uint8_t byte, int count) {
    for (int i = 0; i < count && line_.CanSend(); ++i) {
      line_.Send(byte);
      if (peer_.Connected()) sent_.push_back(static_cast<char>(byte));
    }
  }

  Peer& peer() { return peer_; }

  // Pumps, sleeping on the line's descriptors, until all is through or the bound is hit.
  void CarryThrough() {
    for (int round = 0; round < kFlushRounds; ++round) {
      Pump();
      UartTakes(kCountMask + 1);
      if (Through()) return;
      pollfd fds[4];
      const int count = line_.PollFds(fds, 4);
      if (count > 0) poll(fds, static_cast<nfds_t>(count), kPollMs);
    }
  }

  void Check() {
    if (!peer_.Connected()) {
      CheckHungUp();
      return;
    }
    CarryThrough();
    FuzzCheck(taken_ == peer_.Expected(), "the UART takes exactly the data the peer sent");
    FuzzCheck(peer_.Data() == sent_, "the peer receives exactly what was sent, in order");
  }

 private:
  bool Through() const { return taken_.size() >= peer_.Expected().size() && peer_.Data().size() >= sent_.size(); }

  void CheckHungUp() {
    for (int round = 0; round < kFlushRounds && line_.Inputs().dcd; ++round) {
      pollfd fds[4];
      const int count = line_.PollFds(fds, 4);
      if (count > 0) poll(fds, static_cast<nfds_t>(count), kPollMs);
      line_.Pump();
      UartTakes(kCountMask + 1);  // the line reads the hangup only once it has room
    }
    FuzzCheck(!line_.Inputs().dcd, "a hangup drops the carrier");
    FuzzCheck(line_.CanSend(), "without a carrier the transmitter is never held");
    line_.Send('x');
    line_.Pump();
    pollfd fds[4];
    FuzzCheck(line_.PollFds(fds, 4) == 0, "a hung-up line is polled for nothing");
  }

  DescriptorLine line_;
  Peer peer_;
  std::string taken_;
  std::string sent_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // the line sees EPIPE after a hangup, as in the door
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  FuzzCheck(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
  fcntl(pair[1], F_SETFL, O_NONBLOCK);
  Session session(pair[0], pair[1]);
  FuzzInput in(data, size);
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    if (op == kOpHangup) {
      session.peer().HangUp();
      continue;
    }
    const int count = (op & kCountMask) + 1;
    switch (op & kOpMask) {
      case kOpPeerWrites: {
        const uint8_t* bytes = nullptr;
        const size_t n = in.Take(static_cast<size_t>(count), bytes);
        session.peer().Write(bytes, n);
        break;
      }
      case kOpPump:
        for (int i = 0; i < count; ++i) session.Pump();
        break;
      case kOpUartTakes: session.UartTakes(count); break;
      case kOpUartSends: session.UartSends(in.Byte(), count); break;
    }
  }
  session.Check();
  return 0;
}
