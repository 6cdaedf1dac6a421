// Figures of the whole door, each beside a reference measured in the same run: idle CPU
// and wake-ups, echo latency (back-to-back and as a person types, with and without the
// sysop's view, through the UTF-8 translation), screen-file throughput, peak memory, 200
// doors at once, a key's CPU and system calls, connect-to-title over a slow line, many
// callers typing at once and how soon a door with nothing to serve ends. Every figure is
// the median of five runs in turns with its reference, with the spread; a verdict only
// where the spread does not straddle the goal.
// Usage: bench_door [idle|wakeups|latency|view|translation|throughput|memory|scale|keys|title|active|ending]...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_table.h"
#include "platform/time_units.h"
#include "tests/support/door_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIdleSeconds = 10;
constexpr int kLatencyKeys = 2000;
constexpr int kScaleDoors = 200;
constexpr size_t kScreenBytes = 4 << 20;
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

// A plain loop that polls every 10 ms, as a careful old-style door would.
pid_t StartPollLoop() {
  pid_t child = fork();
  if (child == 0) {
    for (;;) poll(nullptr, 0, 10);
  }
  return child;
}

struct IdleFigures {
  double share = 0;      // % of a core
  double wakeUps = 0;    // per second
  double pollLoop = 0;   // the poll loop's % of a core over the same window
};

// The door at the menu for kIdleSeconds, the poll loop running over the same window.
IdleFigures IdleWindow(const DoorOptions& options) {
  DoorProcess door(options);
  ToMenu(door);
  const pid_t loop = StartPollLoop();
  const double before = door.CpuSeconds();
  const long switches = door.VoluntarySwitches();
  const double loopBefore = ProcessCpuSeconds(loop);
  door.WaitFor(nullptr, kIdleSeconds * kMsPerSecond);
  IdleFigures figures;
  figures.share = (door.CpuSeconds() - before) / kIdleSeconds * 100;
  figures.wakeUps = static_cast<double>(door.VoluntarySwitches() - switches) / kIdleSeconds;
  figures.pollLoop = (ProcessCpuSeconds(loop) - loopBefore) / kIdleSeconds * 100;
  kill(loop, SIGKILL);
  waitpid(loop, nullptr, 0);
  return figures;
}

constexpr int kIdleRuns = 5;
constexpr double kIdleGoalPercent = 0.1;
// The 10 ms poll loop wakes 100 times a second; the door should not wake at all.
constexpr double kPollLoopWakeUps = 100;
constexpr double kWakeUpGoal = 0.1;  // at most one in the whole measurement

void IdleRows(const char* kind, const std::vector<IdleFigures>& runs, bool idle, bool wakeUps) {
  std::vector<double> shares, wakes, loops;
  for (const IdleFigures& f : runs) {
    shares.push_back(f.share);
    wakes.push_back(f.wakeUps);
    loops.push_back(f.pollLoop);
  }
  const BenchSpread share = BenchSpreadOf(shares);
  const BenchSpread wake = BenchSpreadOf(wakes);
  const BenchSpread loop = BenchSpreadOf(loops);
  if (idle) {
    BenchRow({std::string("idle, ") + kind, BenchFormat("%.4f%% (%.4f-%.4f)", share.median, share.low, share.high),
              Format("poll loop %.3f%%", loop.median), Format("%.3f", share.median / loop.median),
              BenchGoalOfRuns(Format("< %.1f%% of a core", kIdleGoalPercent), share.low < kIdleGoalPercent,
                              share.high < kIdleGoalPercent)});
  }
  if (wakeUps) {
    BenchRow({std::string("idle wake-ups, ") + kind, BenchFormat("%.1f /s (%.1f-%.1f)", wake.median, wake.low, wake.high),
              Format("10 ms poll loop %.0f /s", kPollLoopWakeUps), Format("%.3f", wake.median / kPollLoopWakeUps),
              BenchGoalOfRuns("0 /s", wake.low <= kWakeUpGoal, wake.high <= kWakeUpGoal)});
  }
}

// Idle CPU and wake-ups come from the same windows: a caller on a socket and a local call,
// in turns.
void Idle(bool idle, bool wakeUps) {
  std::vector<IdleFigures> remote, local;
  for (int run = 0; run < kIdleRuns; ++run) {
    remote.push_back(IdleWindow(Remote()));
    local.push_back(IdleWindow(Local()));
  }
  IdleRows("caller on socket", remote, idle, wakeUps);
  IdleRows("local on a pty", local, idle, wakeUps);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Round trips of one byte through a socket pair to a plain echo program, keys gapMs apart.
std::vector<double> EchoRoundTrips(int keys = kLatencyKeys, int gapMs = 0) {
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
  for (int i = 0; i < keys; ++i) {
    char b = 'Y';
    auto start = Clock::now();
    (void)!write(pair[0], &b, 1);
    (void)!read(pair[0], &b, 1);
    us.push_back(Seconds(Clock::now() - start) * 1e6);
    if (gapMs > 0) usleep(static_cast<useconds_t>(gapMs * 1000));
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

// Echo back-to-back and with keys spaced as a person types, five runs each in turns with
// the plain echo program; the verdict holds the p99 of each run against its own reference.
constexpr int kLatencyRuns = 5;
constexpr int kTypedKeys = 100;
constexpr int kTypedGapMs = 100;

void LatencyRows(const char* name, int keys, int gapMs) {
  std::vector<double> p50s, p99s, refP50s, refP99s, margins;
  for (int run = 0; run < kLatencyRuns; ++run) {
    std::vector<double> reference = EchoRoundTrips(keys, gapMs);
    DoorProcess door(Remote());
    ToBoard(door);
    std::vector<double> us;
    for (int i = 0; i < keys; ++i) {
      us.push_back(PegEcho(door, i, "\xFE"));
      if (gapMs > 0) door.WaitFor(nullptr, gapMs);
    }
    p50s.push_back(Percentile(us, 0.5));
    p99s.push_back(Percentile(us, 0.99));
    refP50s.push_back(Percentile(reference, 0.5));
    refP99s.push_back(Percentile(reference, 0.99));
    margins.push_back(p99s.back() - (2 * refP99s.back() + 100));
  }
  const BenchSpread p50 = BenchSpreadOf(p50s);
  const BenchSpread p99 = BenchSpreadOf(p99s);
  const BenchSpread refP99 = BenchSpreadOf(refP99s);
  const BenchSpread margin = BenchSpreadOf(margins);
  BenchRow({std::string(name) + " p50", BenchFormat("%.0f us (%.0f-%.0f)", p50.median, p50.low, p50.high),
            Format("echo p50 %.0f us", BenchSpreadOf(refP50s).median),
            Format("%.2f", p50.median / BenchSpreadOf(refP50s).median), ""});
  BenchRow({std::string(name) + " p99", BenchFormat("%.0f us (%.0f-%.0f)", p99.median, p99.low, p99.high),
            BenchFormat("echo p99 %.0f us (%.0f-%.0f)", refP99.median, refP99.low, refP99.high),
            Format("%.2f", p99.median / refP99.median),
            BenchGoalOfRuns("< 2 x echo + 100 us", margin.low < 0, margin.high < 0)});
}

void Latency() {
  LatencyRows("echo back-to-back", kLatencyKeys, 0);
  LatencyRows("echo, keys 100 ms apart", kTypedKeys, kTypedGapMs);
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
// it stands and to one whose line sends UTF-8, five runs.
constexpr int kPairRuns = 5;
constexpr double kTranslationGoal = 0.10;

void Translation() {
  DoorOptions cp437 = Remote();
  cp437.environment.push_back("TESSIV_COM1=fd:3,cp437");
  DoorOptions utf8 = Remote();
  utf8.environment.push_back("TESSIV_COM1=fd:3,utf8");
  std::vector<double> plain, translated, extras;
  for (int run = 0; run < kPairRuns; ++run) {
    const auto [plainUs, translatedUs] = EchoesInTurns(cp437, "\xFE", utf8, "\xE2\x96\xA0", kLatencyKeys);
    plain.push_back(Percentile(plainUs, 0.5));
    translated.push_back(Percentile(translatedUs, 0.5));
    extras.push_back((translated.back() / plain.back() - 1) * 100);
  }
  const BenchSpread extra = BenchSpreadOf(extras);
  BenchRow({"UTF-8 echo p50", Format("%.0f us", BenchSpreadOf(translated).median),
            Format("code page 437 p50 %.0f us", BenchSpreadOf(plain).median),
            BenchFormat("%+.1f%% (%+.1f..%+.1f)", extra.median, extra.low, extra.high),
            BenchGoalOfRuns("<= +10%", extra.low <= kTranslationGoal * 100, extra.high <= kTranslationGoal * 100)});
}

// Echo with and without the sysop's view, over TCP (telnet) and over a pty: two doors
// alike but for TESSIV_CONSOLE, five runs, each beside a plain echo's p99.
constexpr int kViewKeys = 1000;
constexpr double kViewGoalFactor = 1.2;

void ViewEcho(const char* name, CallerLine line) {
  DoorOptions withView = Remote();
  withView.line = line;
  DoorOptions withoutView = withView;
  withoutView.environment.push_back("TESSIV_CONSOLE=none");
  std::vector<double> with, ratios, worst;
  for (int run = 0; run < kPairRuns; ++run) {
    const double plainP99 = Percentile(EchoRoundTrips(), 0.99);
    const auto [viewedUs, unviewedUs] = EchoesInTurns(withView, "\xFE", withoutView, "\xFE", kViewKeys);
    with.push_back(Percentile(viewedUs, 0.99));
    ratios.push_back(with.back() / Percentile(unviewedUs, 0.99));
    // Above 1, the run misses one of the two goals.
    worst.push_back(std::max(ratios.back() / kViewGoalFactor, with.back() / (2 * plainP99 + 100)));
  }
  const BenchSpread w = BenchSpreadOf(with);
  const BenchSpread r = BenchSpreadOf(ratios);
  const BenchSpread miss = BenchSpreadOf(worst);
  BenchRow({name, BenchFormat("%.0f us (%.0f-%.0f)", w.median, w.low, w.high), "without the view",
            BenchFormat("%.2f (%.2f-%.2f)", r.median, r.low, r.high),
            BenchGoalOfRuns("<= 1.2x, < 2 x plain echo p99 + 100 us", miss.low < 1, miss.high < 1)});
}

void View() {
  ViewEcho("echo p99 with the view, TCP", CallerLine::kTelnet);
  ViewEcho("echo p99 with the view, pty", CallerLine::kStdioPty);
}

// What one key costs the door, with the sysop's view and without: keys spaced wider than
// the view's redraw interval, so that every key gets its own frame, each waited for on
// both screens. CPU from the scheduler; system calls from strace -c attached to the door
// for the same keys in a second pass (strace slows every call, so the CPU pass runs alone).
constexpr int kCostKeys = 200;
constexpr int kCostKeyGapMs = 25;
constexpr double kCostGoalFactor = 1.3;
constexpr double kCallsGoalWithView = 10;
constexpr double kCallsGoalWithout = 4;

void TypeSpacedKeys(DoorProcess& door, int keys) {
  for (int i = 0; i < keys; ++i) {
    PegEcho(door, i, "\xFE");
    door.WaitFor(nullptr, kCostKeyGapMs);
  }
}

// The total of strace -c's table ("... total"), the calls column.
long StraceTotalCalls(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  long calls = -1;
  while (std::getline(in, line)) {
    if (line.find("total") == std::string::npos) continue;
    double seconds = 0;
    double usecs = 0;
    long total = 0;
    if (std::sscanf(line.c_str(), "%lf %lf %*d %ld", &seconds, &usecs, &total) == 3) calls = total;
    if (std::sscanf(line.c_str(), "%lf %lf %*s %ld", &seconds, &usecs, &total) == 3) calls = total;
  }
  return calls;
}

struct KeyCost {
  double cpuUs = 0;
  double calls = -1;  // -1: strace could not attach
};

KeyCost CostOfKeys(bool withView) {
  DoorOptions options = Remote();
  if (!withView) options.environment.push_back("TESSIV_CONSOLE=none");
  DoorProcess door(options);
  ToBoard(door);
  TypeSpacedKeys(door, 10);
  KeyCost cost;
  const double before = door.CpuSeconds();
  TypeSpacedKeys(door, kCostKeys);
  cost.cpuUs = (door.CpuSeconds() - before) / kCostKeys * 1e6;
  const std::string out = door.dir() + "/strace.txt";
  pid_t tracer = fork();
  if (tracer == 0) {
    execlp("strace", "strace", "-c", "-q", "-o", out.c_str(), "-p", std::to_string(door.pid()).c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  door.WaitFor(nullptr, 500);  // strace attaches
  TypeSpacedKeys(door, kCostKeys);
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  const long calls = StraceTotalCalls(out);
  if (calls >= 0) cost.calls = static_cast<double>(calls) / kCostKeys;
  return cost;
}

constexpr int kCostRuns = 5;

void KeyCosts() {
  std::vector<double> withCpu, withoutCpu, ratios, withCalls, withoutCalls;
  for (int run = 0; run < kCostRuns; ++run) {
    const KeyCost with = CostOfKeys(true);
    const KeyCost without = CostOfKeys(false);
    withCpu.push_back(with.cpuUs);
    withoutCpu.push_back(without.cpuUs);
    ratios.push_back(with.cpuUs / without.cpuUs);
    withCalls.push_back(with.calls);
    withoutCalls.push_back(without.calls);
  }
  const BenchSpread w = BenchSpreadOf(withCpu);
  const BenchSpread r = BenchSpreadOf(ratios);
  const BenchSpread wc = BenchSpreadOf(withCalls);
  const BenchSpread nc = BenchSpreadOf(withoutCalls);
  BenchRow({"CPU per key, view", BenchFormat("%.0f us (%.0f-%.0f)", w.median, w.low, w.high),
            Format("without the view %.0f us", BenchSpreadOf(withoutCpu).median),
            BenchFormat("%.2f (%.2f-%.2f)", r.median, r.low, r.high),
            BenchGoalOfRuns("<= 1.3x", r.low <= kCostGoalFactor, r.high <= kCostGoalFactor)});
  // strace's counts are the same from run to run; a run where it could not attach shows -1.
  BenchRow({"system calls per key", BenchFormat("%.1f (%.1f-%.1f), view", wc.median, wc.low, wc.high),
            BenchFormat("without the view %.1f (%.1f-%.1f)", nc.median, nc.low, nc.high), "",
            BenchGoalOfRuns("<= 10, without <= 4", wc.low >= 0 && wc.low <= kCallsGoalWithView && nc.low >= 0 && nc.low <= kCallsGoalWithout,
                            wc.high <= kCallsGoalWithView && nc.high <= kCallsGoalWithout && wc.low >= 0 && nc.low >= 0)});
}

std::string BigScreen() {
  std::string screen = "\x1b[0m@@START@@";
  while (screen.size() < kScreenBytes) screen += "\x1b[1;33;44mA line of a long screen file \xB2\xB1\xB0\x1b[0m\r\n";
  return screen + "@@END@@";
}

// A socket listening on a port of 127.0.0.1 that the system chose, and its address; -1 when none.
int ListenOnLoopback(sockaddr_in* addr) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *addr = sockaddr_in{};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof *addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(addr), &length) != 0) {
    std::perror("bench_door: listen on the loopback");
    if (listener >= 0) close(listener);
    return -1;
  }
  return listener;
}

// The same bytes through a TCP connection on the loopback to a reader as fast as the door's
// caller: the plain copy that the door's telnet line is held against.
double PlainCopyMBps(const std::string& bytes) {
  sockaddr_in addr{};
  const int listener = ListenOnLoopback(&addr);
  if (listener < 0) return 0;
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
  // No goal: a 115200 bps line carries 900 times less, and one byte per transmitter
  // interrupt stays.
  BenchRow({"4 MB screen file, telnet", BenchFormat("%.2f MB/s (%.1f-%.1f)", mbps, door.front(), door.back()),
            Format("plain TCP copy %.0f MB/s", reference), Format("%.4f", mbps / reference), ""});
}

// Connect-to-title over a line with an added round trip. The bench listens on the loopback
// and holds every byte, each way, for half the round trip; at the far end a caller's
// terminal (libvterm, answering the probe's questions). The door connects out to it
// (TESSIV_COM1=connect:), as to a BBS's bridge, with no sysop's view. The reference is a
// plain program that connects the same way and sends one byte at once.
constexpr int kTitleRuns = 5;
constexpr double kTitleSlackMs = 5;
constexpr int kTitleLimitMs = 5000;
constexpr const char* kTitleText = "Tessiv v1.3";

struct HeldBytes {
  Clock::time_point due;
  std::string bytes;
};

// Carries the connection's bytes to the terminal and its answers back, each after half the
// round trip, until arrived() holds; the milliseconds from the connection to then, or -1.
double MsOverDelayedLine(int listener, double rttMs, const std::function<bool(const std::string&)>& arrived) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  const auto connected = Clock::now();
  const auto half = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(rttMs / 2));
  VtScreen terminal(VtScreen::Input::kCp437);
  std::string delivered;
  std::deque<HeldBytes> toTerminal;
  std::deque<HeldBytes> toDoor;
  bool open = true;
  double ms = -1;
  while (ms < 0 && Clock::now() - connected < std::chrono::milliseconds(kTitleLimitMs)) {
    const auto now = Clock::now();
    while (!toTerminal.empty() && toTerminal.front().due <= now) {
      terminal.Feed(toTerminal.front().bytes);
      delivered += toTerminal.front().bytes;
      toTerminal.pop_front();
      if (std::string answers = terminal.TakeAnswers(); !answers.empty()) toDoor.push_back({now + half, answers});
      if (arrived(delivered)) ms = Seconds(now - connected) * 1e3;
    }
    while (!toDoor.empty() && toDoor.front().due <= now) {
      (void)!write(fd, toDoor.front().bytes.data(), toDoor.front().bytes.size());
      toDoor.pop_front();
    }
    auto next = now + std::chrono::milliseconds(20);
    if (!toTerminal.empty()) next = std::min(next, toTerminal.front().due);
    if (!toDoor.empty()) next = std::min(next, toDoor.front().due);
    pollfd ready{fd, static_cast<short>(open ? POLLIN : 0), 0};
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
    const timespec timeout{0, static_cast<long>(std::max<int64_t>(wait, 0) * 1000)};
    if (ppoll(&ready, 1, &timeout, nullptr) > 0 && (ready.revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        toTerminal.push_back({Clock::now() + half, std::string(buffer, static_cast<size_t>(n))});
      } else {
        open = false;
      }
    }
  }
  close(fd);
  return ms;
}

double DoorTitleMs(double rttMs) {
  sockaddr_in addr{};
  const int listener = ListenOnLoopback(&addr);
  if (listener < 0) return -1;
  DoorOptions options;
  options.dropFile = MakeDoorSys(true);
  options.emulateScreens = false;
  options.environment.push_back("TESSIV_COM1=connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  options.environment.push_back("TESSIV_CONSOLE=none");
  DoorProcess door(options);
  const double ms = MsOverDelayedLine(listener, rttMs, [](const std::string& bytes) {
    return bytes.find(kTitleText) != std::string::npos;
  });
  close(listener);
  return ms;
}

double PlainFirstByteMs(double rttMs) {
  sockaddr_in addr{};
  const int listener = ListenOnLoopback(&addr);
  if (listener < 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    const int out = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) (void)!write(out, "x", 1);
    usleep(static_cast<useconds_t>(rttMs * 1000));
    _exit(0);
  }
  const double ms = MsOverDelayedLine(listener, rttMs, [](const std::string& bytes) { return !bytes.empty(); });
  close(listener);
  waitpid(child, nullptr, 0);
  return ms;
}

void TitleRow(double rttMs) {
  std::vector<double> door;
  std::vector<double> plain;
  std::vector<double> extra;
  for (int run = 0; run < kTitleRuns; ++run) {
    door.push_back(DoorTitleMs(rttMs));
    plain.push_back(PlainFirstByteMs(rttMs));
    extra.push_back(door.back() - plain.back());
  }
  const BenchSpread d = BenchSpreadOf(door);
  const BenchSpread p = BenchSpreadOf(plain);
  const BenchSpread e = BenchSpreadOf(extra);
  const double goal = rttMs + kTitleSlackMs;
  const bool valid = d.low >= 0 && p.low >= 0;
  BenchRow({BenchFormat("title at %.0f ms RTT", rttMs), BenchFormat("%.1f ms (%.1f-%.1f)", d.median, d.low, d.high),
            BenchFormat("plain first byte %.1f ms", p.median), BenchFormat("+%.1f (%.1f-%.1f)", e.median, e.low, e.high),
            valid ? BenchGoalOfRuns(BenchFormat("<= +%.0f ms (1 RTT + 5)", goal), e.low <= goal, e.high <= goal)
                  : "title never came"});
}

void Title() {
  TitleRow(50);
  TitleRow(150);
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

constexpr long kPeakGoalKb = 8192;

// The whole call with the sysop's view on a pty, beside the same call without a view, in
// turns, five runs.
void Memory() {
  std::vector<double> with, without;
  bool whole = true;
  for (int run = 0; run < kPairRuns; ++run) {
    const CallPeak w = PeakOfCall(Remote(), true);
    const CallPeak n = PeakOfCall(Remote(), false);
    whole = whole && w.whole && n.whole;
    with.push_back(static_cast<double>(w.kb));
    without.push_back(static_cast<double>(n.kb));
  }
  const BenchSpread w = BenchSpreadOf(with);
  const BenchSpread n = BenchSpreadOf(without);
  if (!whole) {
    BenchRow({"peak RSS, whole call", "call did not run", "", "", BenchGoal("a whole call", false)});
    return;
  }
  BenchRow({"peak RSS, whole call", BenchFormat("%.0f KiB (%.0f-%.0f)", w.median, w.low, w.high),
            Format("without the view %.0f KiB", n.median), Format("%.2f", w.median / n.median),
            BenchGoalOfRuns(Format("< %.0f KiB", kPeakGoalKb), w.low < kPeakGoalKb, w.high < kPeakGoalKb)});
}

// Many callers typing at once: N doors at the board, each taking a key every 200 ms (a
// letter, then a backspace), and the p99 of their echoes; beside them N plain echo
// programs on socket pairs taking the same keys at the same pace. The two take turns,
// kActiveRuns periods each, all of them running throughout.
constexpr int kActiveCounts[] = {50, 500, 2000};
constexpr int kActiveRuns = 5;
constexpr auto kActiveKeyInterval = std::chrono::milliseconds(200);
constexpr auto kActivePeriod = std::chrono::seconds(2);
constexpr auto kActiveEchoGrace = std::chrono::milliseconds(500);
constexpr double kActiveGoalFactor = 2;  // p99 within twice the plain echo's, plus 100 us
constexpr double kActiveGoalSlackUs = 100;

struct Typist {
  int fd = -1;
  int key = 0;
  bool waiting = false;
  Clock::time_point sentAt;
  std::string seen;
};

// Types into every descriptor in turn, each one kActiveKeyInterval apart, for one period;
// echo(key) is what a key's echo holds. The echo times in microseconds, and how many keys
// had no echo by the period's end.
std::vector<double> TypeAtOnce(std::vector<Typist>& typists, const std::function<std::string(int)>& echo,
                               int* unanswered) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  for (size_t i = 0; i < typists.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    epoll_ctl(epoll, EPOLL_CTL_ADD, typists[i].fd, &event);
  }
  std::vector<double> us;
  const auto start = Clock::now();
  const auto step = std::chrono::duration_cast<Clock::duration>(kActiveKeyInterval) / static_cast<int>(typists.size());
  size_t slot = 0;
  std::vector<epoll_event> events(256);
  char buffer[4096];
  // Keys go out for the period; their last echoes are waited for a while longer.
  while (Clock::now() - start < kActivePeriod + kActiveEchoGrace) {
    auto now = Clock::now();
    const bool typing = now - start < kActivePeriod;
    for (; typing && start + step * static_cast<int>(slot) <= now; ++slot) {
      Typist& t = typists[slot % typists.size()];
      if (t.waiting) continue;  // its last key still has no echo: this turn is missed
      const char key = t.key % 2 == 0 ? 'Y' : '\b';
      t.seen.clear();
      t.sentAt = Clock::now();
      t.waiting = write(t.fd, &key, 1) == 1;
    }
    const auto next = start + step * static_cast<int>(slot);
    const int waitMs = typing ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count()) : 10;
    const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), std::max(waitMs, 0));
    for (int e = 0; e < n; ++e) {
      Typist& t = typists[events[static_cast<size_t>(e)].data.u64];
      const ssize_t got = read(t.fd, buffer, sizeof buffer);
      if (got <= 0 || !t.waiting) continue;
      t.seen.append(buffer, static_cast<size_t>(got));
      if (t.seen.find(echo(t.key)) == std::string::npos) continue;
      us.push_back(Seconds(Clock::now() - t.sentAt) * 1e6);
      t.waiting = false;
      ++t.key;
    }
  }
  for (Typist& t : typists) {
    if (t.waiting) ++*unanswered;
    t.waiting = false;
  }
  close(epoll);
  return us;
}

// A plain echo program on a socket pair: the bench's end.
int StartEcho(std::vector<pid_t>* children) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(pair[1], STDIN_FILENO);
    close_range(STDERR_FILENO + 1, ~0U, 0);
    char b;
    while (read(STDIN_FILENO, &b, 1) == 1) (void)!write(STDIN_FILENO, &b, 1);
    _exit(0);
  }
  close(pair[1]);
  children->push_back(child);
  return pair[0];
}

void RaiseDescriptorLimit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

// Reads what every door sent for ms, so that none waits on a full line.
void DrainAll(const std::vector<Typist>& typists, int ms) {
  char buffer[65536];
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    for (const Typist& t : typists) {
      while (read(t.fd, buffer, sizeof buffer) > 0) {
      }
    }
    usleep(20000);
  }
}

void ActiveCallers(int count) {
  std::vector<pid_t> echoes;
  std::vector<Typist> plain(static_cast<size_t>(count));
  for (Typist& t : plain) t.fd = StartEcho(&echoes);
  DoorOptions options = Remote();
  options.environment.push_back("TESSIV_CONSOLE=none");
  std::vector<std::unique_ptr<DoorProcess>> doors;
  std::vector<Typist> callers(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    doors.push_back(std::make_unique<DoorProcess>(options));
    callers[static_cast<size_t>(i)].fd = doors.back()->CallerFd();
    fcntl(doors.back()->CallerFd(), F_SETFL, O_NONBLOCK);
  }
  for (Typist& t : plain) fcntl(t.fd, F_SETFL, O_NONBLOCK);
  DrainAll(callers, 4000);  // the probe's bound, the title and its pause: every door at the menu
  for (const Typist& t : callers) (void)!write(t.fd, "p", 1);
  DrainAll(callers, 1500);
  std::vector<double> doorP99, plainP99, margin;
  int unanswered = 0;
  int plainUnanswered = 0;
  for (int run = 0; run < kActiveRuns; ++run) {
    const std::vector<double> d = TypeAtOnce(callers, [](int key) { return key % 2 == 0 ? "Y" : "\xFE"; }, &unanswered);
    const std::vector<double> p = TypeAtOnce(plain, [](int key) { return key % 2 == 0 ? "Y" : "\b"; }, &plainUnanswered);
    if (d.empty() || p.empty()) continue;
    doorP99.push_back(Percentile(d, 0.99));
    plainP99.push_back(Percentile(p, 0.99));
    margin.push_back(doorP99.back() - (kActiveGoalFactor * plainP99.back() + kActiveGoalSlackUs));
  }
  for (Typist& t : plain) close(t.fd);
  for (pid_t child : echoes) waitpid(child, nullptr, 0);
  const std::string name = BenchFormat("%d callers typing, p99", count);
  if (doorP99.empty()) {
    BenchRow({name, "no echo", "", "", "did not run"});
    return;
  }
  const BenchSpread d = BenchSpreadOf(doorP99);
  const BenchSpread p = BenchSpreadOf(plainP99);
  const BenchSpread m = BenchSpreadOf(margin);
  const std::string goal = unanswered > 0 ? BenchFormat("%d keys unanswered, NOT met", unanswered)
                                          : BenchGoalOfRuns("< 2 x echo + 100 us", m.low < 0, m.high < 0);
  BenchRow({name, BenchFormat("%.0f us (%.0f-%.0f)", d.median, d.low, d.high),
            BenchFormat("%d echo programs %.0f us (%.0f-%.0f)", count, p.median, p.low, p.high),
            Format("%.2f", d.median / p.median), goal});
}

void Active() {
  RaiseDescriptorLimit();
  for (int count : kActiveCounts) ActiveCallers(count);
}

long ProportionalKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

// 200 doors at the menu, five windows one after the other.
void Scale() {
  RaiseDescriptorLimit();
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int i = 0; i < kScaleDoors; ++i) doors.push_back(std::make_unique<DoorProcess>(Remote()));
  for (auto& door : doors) door->WaitFor(nullptr, 20);
  sleep(3);
  std::vector<double> shares;
  long pss = 0;
  for (int run = 0; run < kPairRuns; ++run) {
    double before = 0;
    for (auto& door : doors) before += door->CpuSeconds();
    sleep(kIdleSeconds);
    double after = 0;
    pss = 0;
    for (auto& door : doors) {
      after += door->CpuSeconds();
      pss += ProportionalKb(door->pid());
    }
    shares.push_back((after - before) / kIdleSeconds * 100);
  }
  const BenchSpread share = BenchSpreadOf(shares);
  BenchRow({"200 doors at the menu", BenchFormat("%.3f%% (%.3f-%.3f)", share.median, share.low, share.high),
            Format("%.1f MiB proportional set", static_cast<double>(pss) / 1024), "",
            BenchGoalOfRuns("all together < 1% of a core", share.low < 1, share.high < 1)});
}

// A door started with no argument only shows its usage: the least any door takes to end.
constexpr int kEndingRuns = 5;
constexpr double kEndingGoalSeconds = 1.0;
// A bridge that never answers is given about a second before the door gives up.
constexpr double kBridgeGoalSeconds = 2.0;

BenchSpread SecondsToEnd(const DoorOptions& options) {
  std::vector<double> runs;
  for (int i = 0; i < kEndingRuns; ++i) {
    const auto start = Clock::now();
    DoorProcess door(options);
    door.WaitExit(20000);
    runs.push_back(Seconds(Clock::now() - start));
  }
  return BenchSpreadOf(runs);
}

DoorOptions NothingToServe(const std::string& com1) {
  DoorOptions options = Remote();
  options.line = CallerLine::kNone;
  options.environment = {"TESSIV_CONSOLE=none", "TESSIV_COM1=" + com1};
  return options;
}

void EndingRow(const char* name, const BenchSpread& seconds, const BenchSpread& usage, double goal) {
  BenchRow({name, BenchFormat("%.2f s (%.2f-%.2f) to exit", seconds.median, seconds.low, seconds.high),
            Format("usage text only %.2f s", usage.median), Format("%.2f", seconds.median / usage.median),
            BenchGoalOfRuns(Format("< %.1f s", goal), seconds.low < goal, seconds.high < goal)});
}

void Ending() {
  DoorOptions usage = NothingToServe("none");
  usage.noArguments = true;
  const BenchSpread usageSeconds = SecondsToEnd(usage);
  EndingRow("nothing to serve, none", SecondsToEnd(NothingToServe("none")), usageSeconds, kEndingGoalSeconds);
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
  EndingRow("bridge never answers", SecondsToEnd(NothingToServe(bridge)), usageSeconds, kBridgeGoalSeconds);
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
  if (want("idle") || want("wakeups")) Idle(want("idle"), want("wakeups"));
  if (want("latency")) Latency();
  if (want("view")) View();
  if (want("keys")) KeyCosts();
  if (want("title")) Title();
  if (want("active")) Active();
  if (want("translation")) Translation();
  if (want("throughput")) Throughput();
  if (want("memory")) Memory();
  if (want("scale")) Scale();
  if (want("ending")) Ending();
}
