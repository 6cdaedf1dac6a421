// Figures of the whole door, each beside a reference measured in the same run:
// idle CPU and wake-ups, echo latency (plain, with and without the sysop's view, and
// through the UTF-8 translation), screen-file throughput, peak memory, 200 doors at once
// and how soon a door with nothing to serve ends.
// Usage: bench_door [idle|wakeups|latency|view|translation|throughput|memory|scale|ending]...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_table.h"
#include "tests/support/door_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIdleSeconds = 10;
constexpr int kLatencyKeys = 2000;
constexpr int kScaleDoors = 200;
constexpr size_t kScreenBytes = 4 << 20;
// The screen file's rate to a telnet caller before the bus was made cheaper (issue 21).
constexpr double kEarlierScreenMBps = 4.9;
constexpr double kScreenGoalFactor = 3;
constexpr int kScreenRuns = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Format(const char* fmt, double value) { return BenchFormat(fmt, value); }

DoorOptions Remote() {
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.dropFile = MakeDoorSys(true);
  options.emulateScreens = false;
  return options;
}

DoorOptions Local() {
  DoorOptions options;
  options.dropFile = MakeDoorSys(false);
  options.emulateScreens = false;
  return options;
}

// Title, status line and the title's pause: the door then waits at the menu.
void ToMenu(DoorProcess& door) { door.WaitFor(nullptr, 2500); }

double IdleShare(DoorProcess& door) {
  ToMenu(door);
  double before = door.CpuSeconds();
  door.WaitFor(nullptr, kIdleSeconds * 1000);
  return (door.CpuSeconds() - before) / kIdleSeconds * 100;
}

// A plain loop that polls every 10 ms, as a careful old-style door would.
double PollLoopShare() {
  pid_t child = fork();
  if (child == 0) {
    for (;;) poll(nullptr, 0, 10);
  }
  usleep(200000);
  double before = ProcessCpuSeconds(child);
  sleep(kIdleSeconds);
  double share = (ProcessCpuSeconds(child) - before) / kIdleSeconds * 100;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return share;
}

constexpr double kIdleGoalPercent = 0.1;

void IdleRow(const char* name, double share, double pollLoop) {
  BenchRow({name, Format("%.4f%% of a core", share), Format("poll loop %.3f%%", pollLoop),
            Format("%.3f", share / pollLoop),
            BenchGoal(Format("< %.1f%%", kIdleGoalPercent), share < kIdleGoalPercent)});
}

void Idle() {
  const double pollLoop = PollLoopShare();
  {
    DoorProcess door(Remote());
    IdleRow("idle, caller on socket", IdleShare(door), pollLoop);
  }
  DoorProcess door(Local());
  IdleRow("idle, local on a pty", IdleShare(door), pollLoop);
}

double WakeUpsPerSecond(DoorProcess& door) {
  ToMenu(door);
  const long before = door.VoluntarySwitches();
  door.WaitFor(nullptr, kIdleSeconds * 1000);
  return static_cast<double>(door.VoluntarySwitches() - before) / kIdleSeconds;
}

// The 10 ms poll loop wakes 100 times a second; the door should not wake at all.
constexpr double kPollLoopWakeUps = 100;
constexpr double kWakeUpGoal = 0.1;  // at most one in the whole measurement

void WakeUpRow(const char* name, double perSecond) {
  BenchRow({name, Format("%.1f /s", perSecond), Format("10 ms poll loop %.0f /s", kPollLoopWakeUps),
            Format("%.3f", perSecond / kPollLoopWakeUps), BenchGoal("0 /s", perSecond <= kWakeUpGoal)});
}

void WakeUps() {
  {
    DoorProcess door(Remote());
    WakeUpRow("idle wake-ups, caller on socket", WakeUpsPerSecond(door));
  }
  DoorProcess door(Local());
  WakeUpRow("idle wake-ups, local on a pty", WakeUpsPerSecond(door));
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Round trips of one byte through a socket pair to a plain echo program.
std::vector<double> EchoRoundTrips() {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    char b;
    while (read(pair[1], &b, 1) == 1) (void)!write(pair[1], &b, 1);
    _exit(0);
  }
  close(pair[1]);
  std::vector<double> us;
  for (int i = 0; i < kLatencyKeys; ++i) {
    char b = 'Y';
    auto start = Clock::now();
    (void)!write(pair[0], &b, 1);
    (void)!read(pair[0], &b, 1);
    us.push_back(Seconds(Clock::now() - start) * 1e6);
  }
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return us;
}

// One key on the board's first row and the time until its echo arrives. A letter fills
// the first peg and a backspace empties it again (the hole comes back), so the row never
// ends; hole is the hole's glyph as the line sends it.
double PegEcho(DoorProcess& door, int i, const std::string& hole) {
  const bool letter = i % 2 == 0;
  const std::string echo = letter ? "Y" : hole;
  size_t seen = door.callerBytes().size();
  auto start = Clock::now();
  door.TypeCaller(letter ? "Y" : "\b");
  door.WaitFor([&] { return door.callerBytes().find(echo, seen) != std::string::npos; }, 2000);
  return Seconds(Clock::now() - start) * 1e6;
}

void ToBoard(DoorProcess& door) {
  ToMenu(door);
  door.TypeCaller("p");
  door.WaitFor(nullptr, 500);
}

void Latency() {
  std::vector<double> reference = EchoRoundTrips();
  DoorProcess door(Remote());
  ToBoard(door);
  std::vector<double> us;
  for (int i = 0; i < kLatencyKeys; ++i) us.push_back(PegEcho(door, i, "\xFE"));
  const double refP50 = Percentile(reference, 0.5);
  const double refP99 = Percentile(reference, 0.99);
  const double p50 = Percentile(us, 0.5);
  const double p99 = Percentile(us, 0.99);
  const double goal = 2 * refP99 + 100;
  BenchRow({"echo latency p50", Format("%.0f us", p50), Format("echo p50 %.0f us", refP50),
            Format("%.2f", p50 / refP50), ""});
  BenchRow({"echo latency p99", Format("%.0f us", p99), Format("echo p99 %.0f us", refP99),
            Format("%.2f", p99 / refP99), BenchGoal(Format("< 2 x echo + 100 = %.0f us", goal), p99 < goal)});
}

// The same keys to two doors at the board, taken in turns so that both meet the same load;
// each door's echo times, given the hole each one's line sends back. Each pair of keys
// changes which door goes first, so that neither is always the one that runs right after
// the other.
std::pair<std::vector<double>, std::vector<double>> EchoesInTurns(const DoorOptions& firstOptions,
                                                                  const std::string& firstHole,
                                                                  const DoorOptions& secondOptions,
                                                                  const std::string& secondHole, int keys) {
  DoorProcess first(firstOptions);
  DoorProcess second(secondOptions);
  ToBoard(first);
  ToBoard(second);
  std::vector<double> firstUs;
  std::vector<double> secondUs;
  for (int i = 0; i < 2 * keys; ++i) {
    const int key = i / 2;
    if ((i + key) % 2 == 0) {
      firstUs.push_back(PegEcho(first, key, firstHole));
    } else {
      secondUs.push_back(PegEcho(second, key, secondHole));
    }
  }
  return {firstUs, secondUs};
}

// The caller's character set: the same keys to a door whose line sends code page 437 as
// it stands and to one whose line sends UTF-8.
void Translation() {
  DoorOptions cp437 = Remote();
  cp437.environment.push_back("TESSIV_COM1=fd:3,cp437");
  DoorOptions utf8 = Remote();
  utf8.environment.push_back("TESSIV_COM1=fd:3,utf8");
  const auto [plainUs, translatedUs] = EchoesInTurns(cp437, "\xFE", utf8, "\xE2\x96\xA0", kLatencyKeys);
  const double plainP50 = Percentile(plainUs, 0.5);
  const double translatedP50 = Percentile(translatedUs, 0.5);
  const double extra = translatedP50 / plainP50 - 1;
  BenchRow({"UTF-8 echo p50", Format("%.0f us", translatedP50), Format("code page 437 p50 %.0f us", plainP50),
            Format("%+.1f%%", extra * 100), BenchGoal("<= +10%", extra <= 0.10)});
}

// Echo with and without the sysop's view, over TCP (telnet) and over a pty: two doors
// alike but for TESSIV_CONSOLE.
constexpr int kViewKeys = 1000;
constexpr double kViewGoalFactor = 1.2;

void ViewEcho(const char* name, CallerLine line, double plainP99) {
  DoorOptions withView = Remote();
  withView.line = line;
  DoorOptions withoutView = withView;
  withoutView.environment.push_back("TESSIV_CONSOLE=none");
  const auto [viewedUs, unviewedUs] = EchoesInTurns(withView, "\xFE", withoutView, "\xFE", kViewKeys);
  const double withP99 = Percentile(viewedUs, 0.99);
  const double withoutP99 = Percentile(unviewedUs, 0.99);
  const double plainGoal = 2 * plainP99 + 100;
  const bool met = withP99 <= kViewGoalFactor * withoutP99 && withP99 < plainGoal;
  BenchRow({name, Format("%.0f us", withP99), Format("without the view %.0f us", withoutP99),
            Format("%.2f", withP99 / withoutP99),
            BenchGoal(BenchFormat("<= 1.2x, < %.0f us", plainGoal), met)});
}

void View() {
  const double plainP99 = Percentile(EchoRoundTrips(), 0.99);
  ViewEcho("echo p99 with the view, TCP", CallerLine::kTelnet, plainP99);
  ViewEcho("echo p99 with the view, pty", CallerLine::kStdioPty, plainP99);
}

std::string BigScreen() {
  std::string screen = "\x1b[0m@@START@@";
  while (screen.size() < kScreenBytes) screen += "\x1b[1;33;44mA line of a long screen file \xB2\xB1\xB0\x1b[0m\r\n";
  return screen + "@@END@@";
}

// The same bytes through a TCP connection on the loopback to a reader as fast as the door's
// caller: the plain copy that the door's telnet line is held against.
double PlainCopyMBps(const std::string& bytes) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    std::perror("bench_door: plain copy");
    return 0;
  }
  pid_t child = fork();
  if (child == 0) {
    int out = accept(listener, nullptr, nullptr);
    size_t done = 0;
    while (out >= 0 && done < bytes.size()) {
      const ssize_t n = write(out, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(listener);
  int in = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(in, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::perror("bench_door: plain copy");
  auto start = Clock::now();
  std::vector<char> buffer(65536);
  size_t got = 0;
  ssize_t n;
  while ((n = read(in, buffer.data(), buffer.size())) > 0) got += static_cast<size_t>(n);
  double seconds = Seconds(Clock::now() - start);
  close(in);
  waitpid(child, nullptr, 0);
  return static_cast<double>(got) / seconds / 1e6;
}

// A 4 MB screen file to a telnet caller on the loopback, the sysop's view on its pty.
double ScreenFileMBps(const std::string& screen) {
  DoorOptions options;
  options.line = CallerLine::kTelnet;
  options.dropFile = MakeDoorSys(true);
  options.emulateScreens = false;
  DoorProcess door(options);
  std::ofstream(door.dir() + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc) << screen;
  door.WaitFor([&] { return door.callerBytes().find("@@START@@") != std::string::npos; }, 10000);
  auto start = Clock::now();
  door.WaitFor([&] { return door.callerBytes().find("@@END@@") != std::string::npos; }, 120000);
  return static_cast<double>(screen.size()) / Seconds(Clock::now() - start) / 1e6;
}

// The machines this runs on change speed from one second to the next (another guest on the
// same core), so the door and the plain copy take turns and the row gives the median and
// the spread.
void Throughput() {
  const std::string screen = BigScreen();
  std::vector<double> door;
  std::vector<double> plain;
  for (int run = 0; run < kScreenRuns; ++run) {
    door.push_back(ScreenFileMBps(screen));
    plain.push_back(PlainCopyMBps(screen));
  }
  std::sort(door.begin(), door.end());
  const double mbps = Percentile(door, 0.5);
  const double reference = Percentile(plain, 0.5);
  const double goal = kScreenGoalFactor * kEarlierScreenMBps;
  BenchRow({"4 MB screen file, telnet", BenchFormat("%.2f MB/s (%.1f-%.1f)", mbps, door.front(), door.back()),
            Format("plain TCP copy %.0f MB/s", reference), Format("%.4f", mbps / reference),
            BenchGoal(BenchFormat(">= %.1f MB/s (3x %.1f)", goal, kEarlierScreenMBps), mbps >= goal)});
}

struct CallPeak {
  long kb = 0;         // the door's ru_maxrss
  bool whole = false;  // the door ended the call by itself, with the view or without as asked
};

// A child's ru_maxrss also counts the pages its process held before the exec: the fork's
// copy of this bench. The bench first gives back what it has freed (the throughput run's
// 4 MB strings stay in its heap otherwise, and made an 11 MB figure of a 4 MB door), so
// that what is left of its own is far below the door's peak.
CallPeak PeakOfCall(DoorOptions options, bool withView) {
  malloc_trim(0);
  CallPeak peak;
  if (!withView) options.environment.push_back("TESSIV_CONSOLE=none");
  DoorProcess door(options);
  ToMenu(door);
  for (const char* step : {"p", "YBRG", "\x1b", " ", "n", "v", " ", "i", " ", " ", "q"}) {
    door.TypeCaller(step);
    door.WaitFor(nullptr, 300);
  }
  const bool viewDrawn = !door.sysopBytes().empty();
  peak.whole = door.WaitExit(10000) == 0 && viewDrawn == withView;
  peak.kb = door.PeakResidentKb();
  return peak;
}

std::string PeakText(const CallPeak& peak) {
  return peak.whole ? Format("%.0f KiB", static_cast<double>(peak.kb)) : "call did not run";
}

constexpr long kPeakGoalKb = 8192;

// The whole call with the sysop's view on a pty, beside the same call without a view.
void Memory() {
  const CallPeak withView = PeakOfCall(Remote(), true);
  const CallPeak without = PeakOfCall(Remote(), false);
  const bool valid = withView.whole && without.whole;
  BenchRow({"peak RSS, whole call", PeakText(withView), "without the view " + PeakText(without),
            valid ? Format("%.2f", static_cast<double>(withView.kb) / static_cast<double>(without.kb)) : "",
            BenchGoal(Format("< %.0f KiB", kPeakGoalKb), withView.whole && withView.kb < kPeakGoalKb)});
}

long ProportionalKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

void Scale() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int i = 0; i < kScaleDoors; ++i) doors.push_back(std::make_unique<DoorProcess>(Remote()));
  for (auto& door : doors) door->WaitFor(nullptr, 20);
  sleep(3);
  double before = 0;
  for (auto& door : doors) before += door->CpuSeconds();
  sleep(kIdleSeconds);
  double after = 0;
  long pss = 0;
  for (auto& door : doors) {
    after += door->CpuSeconds();
    pss += ProportionalKb(door->pid());
  }
  const double share = (after - before) / kIdleSeconds * 100;
  BenchRow({"200 doors at the menu", Format("%.3f%% of a core", share),
            Format("%.1f MiB proportional set", static_cast<double>(pss) / 1024), "",
            BenchGoal("all together < 1% of a core", share < 1)});
}

// A door started with no argument only shows its usage: the least any door takes to end.
constexpr int kEndingRuns = 5;
constexpr double kEndingGoalSeconds = 1.0;
// A bridge that never answers is given about a second before the door gives up.
constexpr double kBridgeGoalSeconds = 2.0;

double MedianSecondsToEnd(const DoorOptions& options) {
  std::vector<double> runs;
  for (int i = 0; i < kEndingRuns; ++i) {
    const auto start = Clock::now();
    DoorProcess door(options);
    door.WaitExit(20000);
    runs.push_back(Seconds(Clock::now() - start));
  }
  return Percentile(runs, 0.5);
}

DoorOptions NothingToServe(const std::string& com1) {
  DoorOptions options = Remote();
  options.line = CallerLine::kNone;
  options.environment = {"TESSIV_CONSOLE=none", "TESSIV_COM1=" + com1};
  return options;
}

void EndingRow(const char* name, double seconds, double usage, double goal) {
  BenchRow({name, Format("%.2f s to exit", seconds), Format("usage text only %.2f s", usage),
            Format("%.2f", seconds / usage), BenchGoal(Format("< %.1f s", goal), seconds < goal)});
}

void Ending() {
  DoorOptions usage = NothingToServe("none");
  usage.noArguments = true;
  const double usageSeconds = MedianSecondsToEnd(usage);
  EndingRow("nothing to serve, none", MedianSecondsToEnd(NothingToServe("none")), usageSeconds, kEndingGoalSeconds);
  // A listener with a backlog of 0 and one connection queued answers no other.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(queued, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const std::string bridge = "connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  EndingRow("bridge never answers", MedianSecondsToEnd(NothingToServe(bridge)), usageSeconds, kBridgeGoalSeconds);
  close(queued);
  close(listener);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> chosen(argv + 1, argv + argc);
  auto want = [&](const std::string& name) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
  };
  BenchHeader();
  if (want("idle")) Idle();
  if (want("wakeups")) WakeUps();
  if (want("latency")) Latency();
  if (want("view")) View();
  if (want("translation")) Translation();
  if (want("throughput")) Throughput();
  if (want("memory")) Memory();
  if (want("scale")) Scale();
  if (want("ending")) Ending();
}
