// The local interpreter against libvterm on generated streams of the subset both render
// alike: the same glyph and the same colours in every cell of an 80x25 screen.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/door_kit_reset.h"
#include "tests/support/vterm_screen.h"

namespace {

constexpr int kStreams = 300;
constexpr int kOpsPerStream = 120;
constexpr int kLastTextColumn = kMaxColumns - 1;  // the last column wraps differently
constexpr int kSgrChoices[] = {0, 1, 5, 7, 22, 25, 27, 30, 31, 32, 33, 34, 35, 36, 37,
                               40, 41, 42, 43, 44, 45, 46, 47};

// Builds a stream one operation at a time, looking at the reference terminal's cursor so
// that text never reaches the last column.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string Next(const VtScreen& ref) {
    switch (Pick(6)) {
      case 0: return Printable(ref);
      case 1: return Csi(Count() + std::string(1, "ABCD"[Pick(4)]));
      case 2: return Position();
      case 3: return Rendition();
      case 4: return Erase();
      default: return Rows();
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  static std::string Csi(const std::string& body) { return "\x1b[" + body; }
  // No number, 0, or 1-30.
  std::string Count() {
    const int k = Pick(4);
    if (k == 0) return "";
    if (k == 1) return "0";
    return std::to_string(1 + Pick(30));
  }

  std::string Printable(const VtScreen& ref) {
    const int col = ref.CursorColumn();
    const int room = kLastTextColumn - col + 1;
    if (room <= 0) return "";
    std::string s;
    const int n = 1 + Pick(room < 12 ? room : 12);
    for (int i = 0; i < n; ++i) s += static_cast<char>(' ' + Pick('~' - ' ' + 1));
    return s;
  }

  std::string Position() {
    std::string body;
    switch (Pick(4)) {
      case 0: break;
      case 1: body = std::to_string(Pick(30)); break;
      case 2: body = ";" + std::to_string(Pick(90)); break;
      default: body = std::to_string(Pick(30)) + ";" + std::to_string(Pick(90)); break;
    }
    return Csi(body + (Pick(2) == 0 ? "H" : "f"));
  }

  std::string Rendition() {
    std::string body;
    const int n = Pick(4);
    for (int i = 0; i < n; ++i) {
      const int p = kSgrChoices[Pick(static_cast<int>(std::size(kSgrChoices)))];
      if (i > 0) body += ";";
      body += std::to_string(p);
    }
    return Csi(body + "m");
  }

  // Erase in line 1 leaves the cursor's cell alone on the PC, unlike the caller's terminal,
  // so it is not in the common subset.
  std::string Erase() {
    static const char* const kErases[] = {"J", "0J", "1J", "2J", "K", "0K", "2K"};
    std::string s = Csi(kErases[Pick(static_cast<int>(std::size(kErases)))]);
    if (s.back() == 'J' && s[s.size() - 2] == '2') s += Position();  // only the PC homes the cursor
    return s;
  }

  // A bare ESC [ M starts ANSI music on the PC, so deletion always has a number.
  std::string Rows() {
    const std::string count = std::to_string(Pick(6));
    return Csi(count + (Pick(2) == 0 ? "L" : "M"));
  }

  std::mt19937 rng_;
};

TEST(AnsiVtermTest, GeneratedStreamsRenderAlike) {
  for (int seed = 1; seed <= kStreams; ++seed) {
    ResetDoorKit();
    dropInfo.ansiEnabled = true;
    VtScreen ref(VtScreen::Input::kUtf8);
    Generator gen(static_cast<uint32_t>(seed));
    for (int op = 0; op < kOpsPerStream; ++op) {
      const std::string bytes = gen.Next(ref);
      ref.Feed(bytes);
      for (char c : bytes) AnsiFeed(static_cast<uint8_t>(c));
    }
    ASSERT_EQ(FirstDifferenceFromConsole(ref), "") << "seed " << seed;
    ASSERT_EQ(ConCursorColumn(), ref.CursorColumn()) << "seed " << seed;
    ASSERT_EQ(ConCursorRow(), ref.CursorRow()) << "seed " << seed;
  }
}

}  // namespace
