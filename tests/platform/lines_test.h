#pragma once
// What the host-line tests share: the far end of a line, and the line's bytes as strings.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/serial_line.h"

// How long a test waits for bytes that are already on their way; a safety net only.
constexpr int kPeerPatienceMs = 5000;

// A connected socket pair: the line's end and the test's (the caller's) end.
struct SocketPair {
  int line = -1;
  int peer = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      line = fds[0];
      peer = fds[1];
    }
  }
  ~SocketPair() {
    ClosePeer();
    if (line >= 0) close(line);
  }
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

// A caller's socket closing must not end the test; the line sees EPIPE, as in the door.
inline void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads until count bytes have come (or the peer closes).
inline std::string ReadExactly(int fd, size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, kPeerPatienceMs) <= 0) break;
    char chunk[4096];
    size_t want = std::min(sizeof chunk, count - got.size());
    ssize_t n = read(fd, chunk, want);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Whatever is readable right now.
inline std::string ReadReady(int fd) {
  std::string got;
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// What the line holds for the UART.
inline std::string TakeReceived(SerialLine& line) {
  std::string got;
  while (line.HasByte()) got.push_back(static_cast<char>(line.TakeByte()));
  return got;
}

inline void SendAll(SerialLine& line, std::string_view bytes) {
  for (char c : bytes) {
    ASSERT_TRUE(line.CanSend());
    line.Send(static_cast<uint8_t>(c));
  }
}

// The peer's bytes reach the line whole, or one byte per Pump.
enum class Feed { kWhole, kByteByByte };

inline void FeedLine(SerialLine& line, int peer, std::string_view bytes, Feed feed) {
  if (feed == Feed::kWhole) {
    WriteAll(peer, bytes);
    line.Pump();
    return;
  }
  for (char c : bytes) {
    WriteAll(peer, std::string_view(&c, 1));
    line.Pump();
  }
}

inline const char* FeedName(Feed feed) { return feed == Feed::kWhole ? "whole" : "byte by byte"; }

// Sleeps on the line's descriptors and pumps it until done() holds (bytes on loopback TCP
// take a moment).
inline void PumpUntil(SerialLine& line, const std::function<bool()>& done) {
  for (int round = 0; round < 1000 && !done(); ++round) {
    pollfd fds[4];
    int count = line.PollFds(fds, 4);
    if (count > 0) poll(fds, static_cast<nfds_t>(count), kPeerPatienceMs);
    line.Pump();
  }
}
