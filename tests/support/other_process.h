#pragma once
// What tests of waits need from outside the process: a guard that ends a test which would
// wait for ever, and another process holding something (a file's lock, as another node of a
// BBS does in the middle of its own save).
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

// A child process that does some work, sends back a number, and keeps what the work made
// (a lock, pipes) until this object goes, or the process that made it ends (then the child
// is killed with it). It keeps none of the test's descriptors.
class HoldingChild {
 public:
  template <typename Work>
  explicit HoldingChild(Work work) {
    int answer[2];
    if (pipe(answer) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Nothing the test holds open stays open here: a caller's line the test hangs up
      // must close for the door too.
      close_range(3, static_cast<unsigned>(answer[1]) - 1, 0);
      close_range(static_cast<unsigned>(answer[1]) + 1, ~0U, 0);
      const long value = work();
      [[maybe_unused]] ssize_t n = write(answer[1], &value, sizeof value);
      pause();
      _exit(0);
    }
    if (pid_ > 0 && read(answer[0], &answer_, sizeof answer_) != sizeof answer_) answer_ = 0;
    close(answer[0]);
    close(answer[1]);
  }
  ~HoldingChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // What the work returned; 0 when the child could not be made.
  long answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  long answer_ = 0;
};

// Another process holding an exclusive flock on path until this object goes.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path)
      : child_([&path] {
          const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
          return fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1L : 0L;
        }) {}

  bool held() const { return child_.answer() != 0; }

 private:
  HoldingChild child_;
};
