// Throughput of the local ANSI interpreter against libvterm's screen layer on one 10 MB
// stream shaped like the door's screen files: positioned lines of CP437 block art and text
// with colour changes, line ends and the odd erase.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/timer.h"
#include "serial/comdrv.h"

namespace {

constexpr size_t kStreamBytes = 10u * 1024 * 1024;
constexpr int kRuns = 3;
constexpr size_t kChunk = 4096;  // as a terminal reads its line
constexpr double kMegabyte = 1024.0 * 1024.0;
constexpr int kLineLength = 79;
constexpr char kArt[] = "\xb0\xb1\xb2\xdb\xdc\xdf\xdd\xde\xc4\xcd\xb3\xba\xfe";

std::string Csi(const std::string& body) { return "\x1b[" + body; }

std::string MakeStream() {
  std::mt19937 rng(1);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::string s;
  while (s.size() < kStreamBytes) {
    switch (pick(10)) {
      case 0: s += Csi(std::to_string(1 + pick(24)) + ";" + std::to_string(1 + pick(60)) + "H"); break;
      case 1: s += Csi("2J"); break;
      case 2: s += Csi("K"); break;
      default: break;
    }
    int column = 0;
    while (column < kLineLength) {
      if (pick(4) == 0) {
        s += Csi(std::to_string(pick(2)) + ";" + std::to_string(30 + pick(8)) + ";" + std::to_string(40 + pick(8)) + "m");
      }
      const int run = 1 + pick(12);
      const bool art = pick(2) == 0;
      for (int i = 0; i < run && column < kLineLength; ++i, ++column) {
        s += art ? kArt[pick(static_cast<int>(sizeof kArt - 1))] : static_cast<char>(' ' + pick(95));
      }
    }
    s += "\r\n";
  }
  return s;
}

// The caller's modern terminal receives the CP437 glyphs as UTF-8.
std::string ToUtf8(const std::string& cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (unsigned char b : cp437) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      char utf8[4];
      out.append(utf8, static_cast<size_t>(Cp437ToUtf8(b, utf8)));
    }
  }
  return out;
}

template <typename Fn>
double BestSeconds(Fn run) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

void FeedInterpreter(const std::string& stream) {
  MachineReset();
  TimerUseVirtualClock(true);
  ConStartup();
  ComStartup();
  DropInfoReset();
  DoorInit();
  AnsiStartup();
  dropInfo.ansiEnabled = true;
  for (unsigned char b : stream) AnsiFeed(b);
}

void FeedVterm(const std::string& utf8) {
  VTerm* vt = vterm_new(kScreenRows, kMaxColumns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (size_t at = 0; at < utf8.size(); at += kChunk) {
    vterm_input_write(vt, utf8.data() + at, std::min(kChunk, utf8.size() - at));
  }
  vterm_free(vt);
}

}  // namespace

int main() {
  const std::string stream = MakeStream();
  const std::string utf8 = ToUtf8(stream);
  const double ours = BestSeconds([&] { FeedInterpreter(stream); });
  const double theirs = BestSeconds([&] { FeedVterm(utf8); });
  const double mb = static_cast<double>(stream.size()) / kMegabyte;
  // One row of the benchmark table that bench_door prints the head of.
  char figure[32];
  char reference[32];
  char note[32];
  std::snprintf(figure, sizeof figure, "%.1f MB/s", mb / ours);
  std::snprintf(reference, sizeof reference, "libvterm screen %.1f MB/s", mb / theirs);
  std::snprintf(note, sizeof note, "ratio %.2fx, goal >= 3x", theirs / ours);
  std::printf("| %-22s | %-22s | %-26s | %-24s |\n", "ANSI, 10 MB stream", figure, reference, note);
  return 0;
}
