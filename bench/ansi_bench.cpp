// The local ANSI interpreter with the console against libvterm's screen layer, on one
// stream shaped like scrolling ANSI art: colour changes, cursor moves, runs of CP437
// blocks and box lines, erases, and line ends that scroll the screen once it is full. Both
// sides take the same stream (libvterm as UTF-8, as a caller's terminal gets it), must end
// on the same screen, and run in turn after a warm-up; the figures are medians, each side's
// rate of the bytes it read itself.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_table.h"
#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/vterm_screen.h"

namespace {

constexpr size_t kStreamBytes = 8u * 1024 * 1024;
constexpr int kRuns = 7;  // each side, in turn, after one warm-up run each
constexpr size_t kChunk = 4096;  // as a terminal reads its line
constexpr double kMebibyte = 1024.0 * 1024.0;
constexpr double kGoalRatio = 4.0;
constexpr int kLastTextColumn = kMaxColumns - 1;  // writing column 80 wraps differently
constexpr char kBlocks[] = "\xb0\xb1\xb2\xdb\xdc\xdf\xdd\xde\xfe";
constexpr char kBoxLines[] = "\xc4\xcd\xb3\xba\xda\xbf\xc0\xd9\xc9\xbb\xc8\xbc";
constexpr int kSgrChoices[] = {0, 1, 5, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47};

std::string Csi(const std::string& body) { return "\x1b[" + body; }

// Writes art line by line, tracking the cursor so that text never reaches column 80 and
// moves stay on the screen, where the two sides would clamp or wrap differently.
class ArtWriter {
 public:
  std::string Make() {
    while (out_.size() < kStreamBytes) Line();
    return out_;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  void Rendition() {
    std::string body;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
      if (i > 0) body += ';';
      body += std::to_string(kSgrChoices[Pick(static_cast<int>(std::size(kSgrChoices)))]);
    }
    out_ += Csi(body + "m");
  }

  void Glyphs(int n) {
    const int kind = Pick(4);
    for (int i = 0; i < n; ++i, ++col_) {
      if (kind == 0) {
        out_ += static_cast<char>('!' + Pick('~' - '!' + 1));
      } else if (kind == 1) {
        out_ += kBoxLines[Pick(static_cast<int>(sizeof kBoxLines - 1))];
      } else {
        out_ += kBlocks[Pick(static_cast<int>(sizeof kBlocks - 1))];
      }
    }
  }

  void Segment() {
    const int room = kLastTextColumn - col_ + 1;
    if (Pick(3) == 0 && room > 4) {
      const int skip = 1 + Pick(3);
      out_ += Csi(std::to_string(skip) + "C");
      col_ += skip;
    }
    if (Pick(4) != 0) Rendition();
    const int left = kLastTextColumn - col_ + 1;
    if (left > 0) Glyphs(1 + Pick(std::min(left, 6)));
  }

  // Now and then the art jumps back up the screen or starts a new page, as art files do.
  void Jump() {
    const int what = Pick(200);
    if (what == 0) {
      out_ += Csi("2J") + Csi("H");  // the PC homes the cursor on 2J, a terminal does not
      row_ = 1;
    } else if (what < 6) {
      row_ = 1 + Pick(kScreenRows);
      out_ += Csi(std::to_string(row_) + ";1H");
    } else if (what < 10 && row_ > 3) {
      out_ += Csi("2A");
      row_ -= 2;
    }
    col_ = 1;
  }

  void Line() {
    Jump();
    while (col_ < kLastTextColumn - 2) Segment();
    if (Pick(3) == 0) out_ += Csi("K");
    out_ += "\r\n";
    if (row_ < kScreenRows) ++row_;  // at the bottom the line feed scrolls
  }

  std::mt19937 rng_{1};
  std::string out_;
  int col_ = 1;
  int row_ = 1;
};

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

// In the same pieces as the terminal's reads, through the entry that takes bytes at hand.
void FeedInterpreter(const std::string& stream) {
  MachineReset();
  TimerUseVirtualClock(true);
  ConStartup();
  ComStartup();
  DropInfoReset();
  DoorInit();
  AnsiStartup();
  dropInfo.ansiEnabled = true;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    AnsiFeedBytes(bytes.subspan(at, std::min(kChunk, bytes.size() - at)));
  }
}

// The caller's terminal reads its line in chunks.
void FeedTerminal(VtScreen& screen, const std::string& utf8) {
  const std::string_view bytes = utf8;
  for (size_t at = 0; at < bytes.size(); at += kChunk) screen.Feed(bytes.substr(at, kChunk));
}

template <typename Fn>
double Seconds(Fn run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string stream = ArtWriter().Make();
  const std::string utf8 = ToUtf8(stream);
  const auto sequences = static_cast<double>(std::count(stream.begin(), stream.end(), kEscape));
  const double mib = static_cast<double>(stream.size()) / kMebibyte;
  // libvterm reads the UTF-8 form, which is longer: each side's rate is of its own input.
  const double utf8Mib = static_cast<double>(utf8.size()) / kMebibyte;

  FeedInterpreter(stream);
  VtScreen check(VtScreen::Input::kUtf8);
  FeedTerminal(check, utf8);
  const std::string difference = FirstDifferenceFromConsole(check);
  if (!difference.empty()) {
    std::fprintf(stderr, "bench_ansi: the two screens differ at the end of the stream, %s\n", difference.c_str());
    return 1;
  }

  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(Seconds([&] { FeedInterpreter(stream); }));
    theirs.push_back(Seconds([&] {
      VtScreen terminal(VtScreen::Input::kUtf8);
      FeedTerminal(terminal, utf8);
    }));
    ratios.push_back((mib / ours.back()) / (utf8Mib / theirs.back()));
  }
  const BenchSpread ratio = BenchSpreadOf(ratios);
  BenchRow({BenchFormat("ANSI art, %.0f MiB CP437 in 4 KiB pieces", mib), BenchFormat("%.1f MiB/s", mib / Median(ours)),
            BenchFormat("libvterm %.1f MiB/s of %.1f MiB UTF-8", utf8Mib / Median(theirs), utf8Mib),
            BenchFormat("%.2fx (%.2f-%.2f)", ratio.median, ratio.low, ratio.high),
            BenchGoalOfRuns(BenchFormat(">= %.0fx, %.0fk seq/MiB", kGoalRatio, sequences / mib / 1000),
                            ratio.high >= kGoalRatio, ratio.low >= kGoalRatio)});
  return 0;
}
