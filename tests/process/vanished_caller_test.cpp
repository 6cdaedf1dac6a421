// A telnet caller whose network path vanishes: no FIN and no reset ever reach the door.
// The call runs in a network namespace of its own, whose loopback the test takes down
// under the connection; the door must find the caller gone by itself and end.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
// The door's probing gives up after about a minute; this is only the test's patience.
constexpr int kGoneWithinMs = 110'000;

enum ChildResult : int { kEnded = 0, kNoNamespace = 2, kNoMenu = 3, kStillRunning = 4, kBadExit = 5 };

bool SetLoopback(bool up) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    if (up) {
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    } else {
      request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    }
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return ok;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// In a child process with a network of its own: a telnet call to the menu, then the path
// goes away. Reports how long the door took to end.
[[noreturn]] void CallAndVanish(int report) {
  if (unshare(CLONE_NEWNET) != 0 || !SetLoopback(true)) _exit(kNoNamespace);
  DoorOptions options;
  options.line = CallerLine::kTelnet;
  options.dropFile = MakeDoorSys(true);
  DoorProcess door(options);
  if (!door.WaitForCaller("Choose P, V, I or Q", kStartMs)) _exit(kNoMenu);
  if (!SetLoopback(false)) _exit(kNoNamespace);
  const int64_t start = NowMs();
  const int code = door.WaitExit(kGoneWithinMs);
  const int64_t tookMs = NowMs() - start;
  [[maybe_unused]] ssize_t n = write(report, &tookMs, sizeof tookMs);
  _exit(code == -1 ? kStillRunning : code == 0 ? kEnded : kBadExit);
}

TEST(VanishedCaller, TheCarrierDropsWithinAboutAMinute) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace (unshare -n)";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    CallAndVanish(report[1]);
  }
  close(report[1]);
  int64_t tookMs = -1;
  const bool reported = read(report[0], &tookMs, sizeof tookMs) == static_cast<ssize_t>(sizeof tookMs);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no network namespace could be made here";
  EXPECT_EQ(WEXITSTATUS(status), kEnded) << "the door went on after the path vanished, or ended with an error";
  ASSERT_TRUE(reported);
  std::printf("the door ended %.1f s after the path vanished\n", static_cast<double>(tookMs) / 1000);
}

}  // namespace
