// Figures of the whole door, each beside a reference measured in the same run:
// idle CPU, echo latency (plain and through the UTF-8 translation), screen-file
// throughput, peak memory and 200 doors at once.
// Usage: bench_door [idle|latency|translation|throughput|memory|scale]...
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
#include <vector>

#include "tests/support/door_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIdleSeconds = 10;
constexpr int kLatencyKeys = 2000;
constexpr int kScaleDoors = 200;
constexpr size_t kScreenBytes = 1 << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Row(const char* name, const std::string& figure, const std::string& reference, const std::string& note) {
  std::printf("| %-22s | %-22s | %-26s | %-24s |\n", name, figure.c_str(), reference.c_str(), note.c_str());
  std::fflush(stdout);
}

std::string Format(const char* fmt, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, fmt, value);
  return buffer;
}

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

void Idle() {
  std::string reference = Format("poll loop %.3f%%", PollLoopShare());
  {
    DoorProcess door(Remote());
    Row("idle, caller on socket", Format("%.4f%% of a core", IdleShare(door)), reference, "goal < 0.1%");
  }
  DoorProcess door(Local());
  Row("idle, local on a pty", Format("%.4f%% of a core", IdleShare(door)), reference, "goal < 0.1%");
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
  double refP99 = Percentile(reference, 0.99);
  Row("echo latency p50", Format("%.0f us", Percentile(us, 0.5)), Format("echo p50 %.0f us", Percentile(reference, 0.5)), "");
  Row("echo latency p99", Format("%.0f us", Percentile(us, 0.99)), Format("echo p99 %.0f us", refP99),
      Format("goal < %.0f us", 2 * refP99 + 100));
}

// The caller's character set: the same keys to a door whose line sends code page 437 as
// it stands and to one whose line sends UTF-8, taken in turns so that both meet the same
// load.
void Translation() {
  DoorOptions cp437 = Remote();
  cp437.environment.push_back("TESSIV_COM1=fd:3,cp437");
  DoorOptions utf8 = Remote();
  utf8.environment.push_back("TESSIV_COM1=fd:3,utf8");
  DoorProcess plain(cp437);
  DoorProcess translated(utf8);
  ToBoard(plain);
  ToBoard(translated);
  std::vector<double> plainUs;
  std::vector<double> translatedUs;
  // Each pair of keys changes which door goes first, so that neither is always the one
  // that runs right after the other.
  for (int i = 0; i < 2 * kLatencyKeys; ++i) {
    const int key = i / 2;
    if ((i + key) % 2 == 0) {
      plainUs.push_back(PegEcho(plain, key, "\xFE"));
    } else {
      translatedUs.push_back(PegEcho(translated, key, "\xE2\x96\xA0"));
    }
  }
  const double plainP50 = Percentile(plainUs, 0.5);
  const double translatedP50 = Percentile(translatedUs, 0.5);
  Row("UTF-8 echo p50", Format("%.0f us", translatedP50), Format("code page 437 p50 %.0f us", plainP50),
      Format("%+.1f%%, goal <= +10%%", (translatedP50 / plainP50 - 1) * 100));
}

std::string BigScreen() {
  std::string screen = "\x1b[0m@@START@@";
  while (screen.size() < kScreenBytes) screen += "\x1b[1;33;44mA line of a long screen file \xB2\xB1\xB0\x1b[0m\r\n";
  return screen + "@@END@@";
}

double PlainCopyMBps(const std::string& bytes) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    size_t done = 0;
    while (done < bytes.size()) done += static_cast<size_t>(write(pair[1], bytes.data() + done, bytes.size() - done));
    _exit(0);
  }
  close(pair[1]);
  auto start = Clock::now();
  std::vector<char> buffer(65536);
  size_t got = 0;
  ssize_t n;
  while ((n = read(pair[0], buffer.data(), buffer.size())) > 0) got += static_cast<size_t>(n);
  double seconds = Seconds(Clock::now() - start);
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return static_cast<double>(got) / seconds / 1e6;
}

void Throughput() {
  const std::string screen = BigScreen();
  double reference = PlainCopyMBps(screen);
  DoorProcess door(Remote());
  std::ofstream(door.dir() + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc) << screen;
  door.WaitFor([&] { return door.callerBytes().find("@@START@@") != std::string::npos; }, 10000);
  auto start = Clock::now();
  door.WaitFor([&] { return door.callerBytes().find("@@END@@") != std::string::npos; }, 120000);
  double mbps = static_cast<double>(screen.size()) / Seconds(Clock::now() - start) / 1e6;
  Row("1 MB screen file", Format("%.2f MB/s", mbps), Format("plain copy %.0f MB/s", reference),
      Format("ratio %.3f", mbps / reference));
}

void Memory() {
  DoorProcess door(Remote());
  ToMenu(door);
  for (const char* step : {"p", "YBRG", "\x1b", " ", "n", "v", " ", "i", " ", " ", "q"}) {
    door.TypeCaller(step);
    door.WaitFor(nullptr, 300);
  }
  door.WaitExit(10000);
  Row("peak RSS, whole call", Format("%.0f KiB", static_cast<double>(door.PeakResidentKb())), "", "goal < 8192 KiB");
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
  Row("200 doors at the menu", Format("%.3f%% of a core", (after - before) / kIdleSeconds * 100),
      Format("%.1f MiB proportional set", static_cast<double>(pss) / 1024), "all doors together");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> chosen(argv + 1, argv + argc);
  auto want = [&](const std::string& name) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
  };
  std::printf("| %-22s | %-22s | %-26s | %-24s |\n", "figure", "door", "reference", "note");
  std::printf("|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(24, '-').c_str(),
              std::string(28, '-').c_str(), std::string(26, '-').c_str());
  if (want("idle")) Idle();
  if (want("latency")) Latency();
  if (want("translation")) Translation();
  if (want("throughput")) Throughput();
  if (want("memory")) Memory();
  if (want("scale")) Scale();
}
