#pragma once
// What tests of waits need from outside the process: a guard that ends a test which would
// wait for ever, and another process holding a file's lock, as another node of a BBS does
// in the middle of its own save.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

// Ends the test process with SIGALRM after a while: a wait that never ends (a blocking open,
// a lock never given) then fails the test instead of hanging it.
class HangGuard {
 public:
  HangGuard() { alarm(kSeconds); }
  ~HangGuard() { alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  static constexpr unsigned kSeconds = 20;
};

// A child process that holds an exclusive flock on path until this object goes, or the
// process that made it ends (then the child is killed with it). It keeps none of the
// test's descriptors.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Nothing the test holds open stays open here: a caller's line the test hangs up
      // must close for the door too.
      close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
      close_range(static_cast<unsigned>(ready[1]) + 1, ~0U, 0);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0 && flock(fd, LOCK_EX) == 0) {
        [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
      }
      pause();
      _exit(0);
    }
    char byte = 0;
    held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    close(ready[1]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};
