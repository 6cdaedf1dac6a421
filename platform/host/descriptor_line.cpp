// The common part of every host line: buffers both ways, non-blocking I/O in Pump, and
// DCD that follows the connection.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/lines.h"
#include "platform/host/rlogin_access.h"
#include "platform/machine.h"
#include "platform/time_units.h"

namespace {

// Bytes taken from the host per read() call.
constexpr int kReadChunk = 1024;
// An escaped byte (0xFF doubled) takes two places in the send buffer.
constexpr int kMaxEscapedSize = 2;
// While the program is busy and does not sleep, a read that found nothing is made again
// after this long, as often as a busy machine pumps: keys still arrive during a long screen.
constexpr int64_t kRetryEmptyReadNs = kNsPerMs;

// A caller whose network path vanished sends no FIN, so only probing finds him gone: an
// idle connection is probed after 30 s, every 10 s, and given up after 3 unanswered probes;
// data sent and not acknowledged for a minute gives up the same. Either way the read fails
// and the carrier drops.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;
constexpr unsigned kUnacknowledgedLimitMs = 60'000;

bool IsTcpSocket(int fd) {
  int type = 0;
  int protocol = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
  size = sizeof protocol;
  return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 && protocol == IPPROTO_TCP;
}

// Pipes, ptys and local sockets have no path that can vanish.
void WatchForVanishedPeer(int fd) {
  if (!IsTcpSocket(fd)) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof kKeepAliveIntervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedLimitMs, sizeof kUnacknowledgedLimitMs);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Sets O_NONBLOCK and returns the flags as they were (-1 when they cannot be read).
int MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void RestoreFlags(int fd, int flags) {
  if (fd >= 0 && flags >= 0) fcntl(fd, F_SETFL, flags);
}

}  // namespace

DescriptorLine::~DescriptorLine() { EndSession(); }

void DescriptorLine::Attach(int readFd, int writeFd, bool owned) {
  readFd_ = readFd;
  writeFd_ = writeFd;
  owned_ = owned;
  connected_ = true;
  if (activated_) BeginSession();
}

void DescriptorLine::Hangup() {
  if (connected_) MachineNoteActivity();
  connected_ = false;
  toSend_.Clear();
  EndSession();
}

bool DescriptorLine::CanSend() {
  // Without a connection bytes go nowhere, as on a line without carrier.
  if (!session_) return true;
  if (rlogin_.Handshaking()) return false;
  int needed = telnet_.Running() ? kTelnetReserve + kMaxEscapedSize : 1;
  return toSend_.Free() >= needed;
}

void DescriptorLine::Send(uint8_t byte) {
  if (!session_) return;
  if (telnet_.Running()) {
    telnet_.Send(byte);
  } else {
    toSend_.Push(byte);
  }
}

ModemInputs DescriptorLine::Inputs() {
  ModemInputs inputs;
  inputs.cts = connected_;
  inputs.dsr = connected_;
  inputs.dcd = connected_;
  inputs.ri = false;
  return inputs;
}

void DescriptorLine::Activate() {
  if (activated_) return;
  activated_ = true;
  if (connected_) BeginSession();
}

void DescriptorLine::BeginSession() {
  savedReadFlags_ = MakeNonBlocking(readFd_);
  savedWriteFlags_ = writeFd_ == readFd_ ? -1 : MakeNonBlocking(writeFd_);
  WatchForVanishedPeer(readFd_);
  session_ = true;
  if (protocol_ == LineProtocol::kTelnet) telnet_.Start(&received_, &toSend_);
  if (protocol_ == LineProtocol::kRlogin) rlogin_.Start(&received_, &toSend_, MachineNowNs(), RloginPeerIsLocal(readFd_));
}

void DescriptorLine::EndSession() {
  telnet_.Stop();
  rlogin_.Stop();
  if (owned_) {
    if (readFd_ >= 0) close(readFd_);
    if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
  } else if (session_) {
    // Inherited descriptors share their file flags with whoever started us.
    RestoreFlags(writeFd_, savedWriteFlags_);
    RestoreFlags(readFd_, savedReadFlags_);
  }
  readFd_ = writeFd_ = -1;
  savedReadFlags_ = savedWriteFlags_ = -1;
  owned_ = false;
  session_ = false;
}

int DescriptorLine::ReadRoom() const {
  int room = std::min(received_.Free(), kReadChunk);
  // Telnet may answer every byte it reads; the answers must fit.
  if (telnet_.Running()) room = std::min(room, toSend_.Free());
  return room;
}

void DescriptorLine::ReadAvailable() {
  int room = ReadRoom();
  if (room == 0) return;
  uint8_t chunk[kReadChunk];
  ssize_t n = read(readFd_, chunk, static_cast<size_t>(room));
  if (n > 0) {
    if (telnet_.Running()) {
      telnet_.Receive(chunk, static_cast<size_t>(n));
    } else if (rlogin_.Running()) {
      rlogin_.Receive(chunk, static_cast<size_t>(n));
      EndRefusedHandshake();
    } else {
      received_.Push(chunk, static_cast<size_t>(n));
    }
    MachineNoteActivity();
    // A read shorter than asked emptied the descriptor: another would find nothing.
    foundNothing_ = n < room;
    if (foundNothing_) foundNothingNs_ = MachineNowNs();
  } else if (n == 0 || !WouldBlock(errno)) {
    Hangup();
  } else {
    foundNothingNs_ = MachineNowNs();
    foundNothing_ = true;
  }
}

void DescriptorLine::WriteQueued() {
  const uint8_t* run[2];
  size_t length[2];
  int runs = toSend_.Runs(run, length);
  if (runs == 0) return;
  iovec pieces[2];
  for (int i = 0; i < runs; ++i) {
    pieces[i].iov_base = const_cast<uint8_t*>(run[i]);
    pieces[i].iov_len = length[i];
  }
  ssize_t n = writev(writeFd_, pieces, runs);
  if (n > 0) {
    toSend_.Drop(static_cast<int>(n));
    MachineNoteActivity();
  } else if (n < 0 && !WouldBlock(errno)) {
    Hangup();
  }
}

// The client is told why in one line, which fits any socket's buffer, and hung up on.
void DescriptorLine::EndRefusedHandshake() {
  if (!rlogin_.Refused()) return;
  WriteQueued();
  Hangup();
}

// Once the machine's sleep watches the descriptor, a read is made only when something may
// have come: not after a poll that found it quiet, nor again after a read that found
// nothing, until a poll finds it ready or the busy retry is due. Whatever comes meanwhile
// ends the next sleep at once. A line pumped by hand, unwatched, reads at every pump.
bool DescriptorLine::ReadMayFind() const {
  if (!watched_ || !foundNothing_) return true;
  return MachineNowNs() - foundNothingNs_ >= kRetryEmptyReadNs;
}

void DescriptorLine::Pump() {
  if (rlogin_.Handshaking()) {
    rlogin_.Tick(MachineNowNs());
    EndRefusedHandshake();
  }
  if (session_ && ReadMayFind()) ReadAvailable();
  if (session_) WriteQueued();
}

void DescriptorLine::Polled(const pollfd* fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (fds[i].fd != readFd_ || (fds[i].events & POLLIN) == 0) continue;
    watched_ = true;
    foundNothing_ = fds[i].revents == 0;
    if (foundNothing_) foundNothingNs_ = MachineNowNs();
  }
}

int DescriptorLine::PollFds(pollfd* out, int max) {
  if (!session_) return 0;
  short wantRead = ReadRoom() > 0 ? POLLIN : 0;
  short wantWrite = toSend_.Empty() ? 0 : POLLOUT;
  // A descriptor asked for nothing is left out: its hang-up would wake us for nothing
  // while the UART has not taken what was read.
  int count = 0;
  if (readFd_ == writeFd_) {
    if ((wantRead | wantWrite) != 0 && count < max) {
      out[count++] = pollfd{readFd_, static_cast<short>(wantRead | wantWrite), 0};
    }
    return count;
  }
  if (wantRead != 0 && count < max) out[count++] = pollfd{readFd_, wantRead, 0};
  if (wantWrite != 0 && count < max) out[count++] = pollfd{writeFd_, wantWrite, 0};
  return count;
}

void DescriptorLine::Flush() {
  int64_t deadline = MachineNowNs() + kFlushMs * kNsPerMs;
  while (session_ && !toSend_.Empty()) {
    WriteQueued();
    if (!session_ || toSend_.Empty()) return;
    int64_t left = deadline - MachineNowNs();
    if (left <= 0) return;
    pollfd ready{writeFd_, POLLOUT, 0};
    poll(&ready, 1, static_cast<int>(left / kNsPerMs) + 1);
  }
}

void DescriptorLine::Shutdown() {
  Flush();
  EndSession();
}
