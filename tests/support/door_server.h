#pragma once
// A door server for process tests: systemd-socket-activate listening on a local socket in a
// scratch door folder, starting one door per connection, and an RLogin client's end of a call.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/vterm_screen.h"

inline constexpr const char* kSocketActivator = "/usr/bin/systemd-socket-activate";

// A tag's secret as the sysop sets it up: a salted yescrypt hash.
std::string SecretHash(const char* secret);

class DoorServer {
 public:
  // settings: the doors' environment beyond their RLogin line and console.
  explicit DoorServer(const std::vector<std::string>& settings);
  ~DoorServer();
  DoorServer(const DoorServer&) = delete;
  DoorServer& operator=(const DoorServer&) = delete;

  bool Listening() const;
  // A new connection, -1 if refused.
  int Connect() const;
  std::string Log() const;
  const std::string& dir() const { return dir_; }
  // How many doors the super-server has running.
  int Doors() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// An RLogin client's end of one call, its screen rebuilt as the bytes come.
class RloginClient {
 public:
  explicit RloginClient(int fd);
  ~RloginClient();
  RloginClient(const RloginClient&) = delete;
  RloginClient& operator=(const RloginClient&) = delete;

  // False when the connection would not take them all.
  bool Send(const std::string& bytes);
  // Reads until pred holds, the door hangs up, or ms pass.
  bool WaitUntil(const std::function<bool()>& pred, int ms);
  bool WaitFor(const std::string& text, int ms);
  // True once the door closed the connection within ms.
  bool WaitForEnd(int ms);
  // The caller hangs up.
  void HangUp();
  const std::string& bytes() const { return bytes_; }
  VtScreen& screen() { return screen_; }
  std::string Dump() const { return screen_.Dump(); }

 private:
  void Read(std::chrono::steady_clock::time_point end);

  int fd_;
  VtScreen screen_;
  std::string bytes_;
  bool ended_ = false;
};
