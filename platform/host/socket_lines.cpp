// TCP lines: a listener that takes one caller, and an outgoing connection to a bridge.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/host/lines.h"
#include "platform/log.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/time_units.h"

namespace {

constexpr int kBacklog = 1;

// A terminal session sends little and often; every key should go out at once.
void SendPromptly(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

// Resolves host and port (numeric port) for a stream socket.
int Resolve(const char* host, const char* port, int flags, addrinfo** found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  return getaddrinfo(host, port, &hints, found);
}

// A listening socket on the first address that binds, or -1 with errno set.
int ListenOn(const addrinfo* candidates) {
  int error = EADDRNOTAVAIL;
  for (const addrinfo* at = candidates; at != nullptr; at = at->ai_next) {
    int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) return fd;
    error = errno;
    close(fd);
  }
  errno = error;
  return -1;
}

// Waits for a connect in progress, at most until deadline; 0 or the errno of the failure.
int FinishConnect(int fd, int64_t deadlineNs) {
  for (;;) {
    const int64_t leftMs = (deadlineNs - MachineNowNs()) / kNsPerMs;
    if (leftMs <= 0) return ETIMEDOUT;
    pollfd ready{fd, POLLOUT, 0};
    const int n = poll(&ready, 1, static_cast<int>(leftMs));
    if (n < 0) return errno;  // EINTR: a signal, the program is being ended
    if (n == 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

// A connected socket to the first address that answers by deadline, or -1 with errno set.
int ConnectTo(const addrinfo* candidates, int64_t deadlineNs) {
  int error = EADDRNOTAVAIL;
  for (const addrinfo* at = candidates; at != nullptr; at = at->ai_next) {
    int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = connect(fd, at->ai_addr, at->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) error = FinishConnect(fd, deadlineNs);
    if (error == 0) return fd;
    close(fd);
    // A signal means the program is being ended, and time up is time up: stop trying.
    if (error == EINTR || error == ETIMEDOUT) break;
  }
  errno = error;
  return -1;
}

// "127.0.0.1:2323" or "[::1]:2323": where a listening socket takes its caller.
void ListenAddress(int fd, char* out, size_t size) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host[INET6_ADDRSTRLEN] = "?";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    const void* bytes = address.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    inet_ntop(address.ss_family, bytes, host, sizeof host);
  }
  std::snprintf(out, size, address.ss_family == AF_INET6 ? "[%s]:%d" : "%s:%d", host, BoundPort(fd));
}

// "Waiting for a caller on ADDRESS:PORT" on the log and in the middle of the console while
// the listener waits; the console's cells are given back when the wait ends.
class WaitingNotice {
 public:
  explicit WaitingNotice(int listenFd) {
    char address[INET6_ADDRSTRLEN + 16];
    ListenAddress(listenFd, address, sizeof address);
    std::snprintf(text_, sizeof text_, "Waiting for a caller on %s", address);
    LogEvent(text_);
    length_ = std::min(static_cast<int>(std::strlen(text_)), kMaxColumns);
    column_ = (kMaxColumns - length_) / 2 + 1;
    for (int i = 0; i < length_; ++i) {
      saved_[i] = ConCellAt(column_ + i, kNoticeRow);
      ConPutCell(column_ + i, kNoticeRow, ConsoleCell{static_cast<uint8_t>(text_[i]), kAttrNormal});
    }
  }
  ~WaitingNotice() {
    for (int i = 0; i < length_; ++i) ConPutCell(column_ + i, kNoticeRow, saved_[i]);
  }
  WaitingNotice(const WaitingNotice&) = delete;
  WaitingNotice& operator=(const WaitingNotice&) = delete;

 private:
  static constexpr int kNoticeRow = 12;
  char text_[2 * kMaxColumns] = {};
  ConsoleCell saved_[kMaxColumns] = {};
  int length_ = 0;
  int column_ = 1;
};

}  // namespace

TcpListenLine::~TcpListenLine() { CloseListener(); }

const char* TcpListenLine::Listen(const char* address, const char* port) {
  CloseListener();
  addrinfo* found = nullptr;
  int rc = Resolve(address, port, AI_PASSIVE, &found);
  if (rc != 0) return gai_strerror(rc);
  listenFd_ = ListenOn(found);
  int error = errno;
  freeaddrinfo(found);
  if (listenFd_ < 0) return strerror(error);
  port_ = BoundPort(listenFd_);
  return nullptr;
}

void TcpListenLine::Adopt(int listenFd) {
  CloseListener();
  fcntl(listenFd, F_SETFD, FD_CLOEXEC);
  fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  listenFd_ = listenFd;
  port_ = BoundPort(listenFd_);
}

void TcpListenLine::CloseListener() {
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

bool TcpListenLine::Accept() {
  int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // A caller who left before being taken is no reason to stop listening; anything
    // else would only fail again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      CloseListener();
    }
    return false;
  }
  SendPromptly(fd);
  CloseListener();  // one caller
  Attach(fd, fd, true);
  MachineNoteActivity();
  return true;
}

void TcpListenLine::Activate() {
  if (Active()) return;
  DescriptorLine::Activate();
  if (listenFd_ < 0 || RuntimeEnding()) return;
  // The port is opened when the door wants its caller: wait for one at safe points, so that
  // the console shows the wait and a signal ends it as it ends any other wait.
  WaitingNotice notice(listenFd_);
  while (listenFd_ >= 0 && !Accept() && !RuntimeEndRequested()) SafePoint();
}

void TcpListenLine::Pump() {
  if (Active() && listenFd_ >= 0) Accept();
  DescriptorLine::Pump();
}

int TcpListenLine::PollFds(pollfd* out, int max) {
  if (Active() && listenFd_ >= 0) {
    if (max < 1) return 0;
    out[0] = pollfd{listenFd_, POLLIN, 0};
    return 1;
  }
  return DescriptorLine::PollFds(out, max);
}

void TcpListenLine::Shutdown() {
  CloseListener();
  DescriptorLine::Shutdown();
}

const char* ConnectLine::SetPeer(std::string_view host, std::string_view port) {
  if (host.empty()) return "no host given";
  if (host.size() > static_cast<size_t>(kMaxHost)) return "host name too long";
  if (port.empty() || port.size() > static_cast<size_t>(kMaxPort)) return "bad port";
  host.copy(host_, host.size());
  host_[host.size()] = '\0';
  port.copy(port_, port.size());
  port_[port.size()] = '\0';
  std::snprintf(peer_, sizeof peer_, "%s:%s", host_, port_);
  return nullptr;
}

void ConnectLine::Fail(const char* why) {
  failed_ = true;
  char message[kMaxHost + 128];
  std::snprintf(message, sizeof message, "connect:%s: cannot connect: %s", peer_, why);
  LogMessage(message);
}

void ConnectLine::Activate() {
  if (Active()) return;
  DescriptorLine::Activate();
  if (RuntimeEnding()) return;
  const int64_t deadline = MachineNowNs() + kConnectMs * kNsPerMs;
  addrinfo* found = nullptr;
  if (const int rc = Resolve(host_, port_, 0, &found); rc != 0) {
    Fail(gai_strerror(rc));
    return;
  }
  int fd = ConnectTo(found, deadline);
  const int error = errno;
  freeaddrinfo(found);
  if (fd < 0) {
    Fail(error == ETIMEDOUT ? "no answer within a second" : strerror(error));
    return;
  }
  SendPromptly(fd);
  Attach(fd, fd, true);
}
