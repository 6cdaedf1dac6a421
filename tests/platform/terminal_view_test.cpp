#include "platform/host/terminal_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "tests/support/vterm_screen.h"

namespace {

constexpr int kPollMs = 20;
constexpr auto kGiveUpAfter = std::chrono::seconds(10);

std::string TermName(const ::testing::TestParamInfo<const char*>& param) {
  std::string name = param.param;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// The sysop's terminal: a pty whose master side feeds a terminal emulator.
class TerminalViewTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_row = kScreenRows;
    size.ws_col = kMaxColumns;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    setenv("TESSIV_CONSOLE", ttyname(slave_), 1);
    setenv("TERM", GetParam(), 1);
    RuntimeResetForTests();
    MachineReset();
    KeyboardReset();
    TerminalViewStartup();
    ConStartup();
  }

  void TearDown() override {
    TerminalViewSource().Shutdown();
    MachineReset();
    unsetenv("TESSIV_CONSOLE");
    close(slave_);
    close(master_);
  }

  // Pumps the view and feeds what it drew to the emulator until done() holds.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (std::chrono::steady_clock::now() < giveUp) {
      TerminalViewSource().Pump();
      ReadScreen();
      if (done()) return true;
    }
    return false;
  }

  void ReadScreen() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0)
      screen_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::vector<int> ReadKeys(size_t count) {
    std::vector<int> keys;
    PumpUntil([&] {
      while (LocalKeyPressed()) keys.push_back(LocalReadKey());
      return keys.size() >= count;
    });
    return keys;
  }

  void WriteAt(int col, int row, uint8_t attr, uint8_t ch) {
    ConGotoXY(col, row);
    ConSetAttr(attr);
    ConWriteChar(ch);
  }

  int master_ = -1;
  int slave_ = -1;
  VtScreen screen_{VtScreen::Input::kUtf8, kMaxColumns, kScreenRows};
};

TEST_P(TerminalViewTest, DrawsGlyphsAndColoursNeverRawBytes) {
  WriteAt(1, 1, 0x1E, 0xB3);         // yellow on blue
  WriteAt(2, 1, kAttrNormal, 0x1B);  // ESC: must arrive as a glyph, not start a sequence
  WriteAt(3, 1, 0xCF, 0x01);         // blinking white on red
  WriteAt(4, 1, kAttrNormal, 0x9B);  // the 8-bit CSI
  WriteAt(5, 1, kAttrNormal, 'Z');
  ASSERT_TRUE(PumpUntil([&] { return screen_.At(5, 1).ch == U'Z'; })) << screen_.Dump();
  EXPECT_EQ(screen_.At(1, 1).ch, U'│');
  EXPECT_EQ(screen_.At(1, 1).attr, 0x1E);
  EXPECT_EQ(screen_.At(2, 1).ch, U'←');
  EXPECT_EQ(screen_.At(3, 1).ch, U'☺');
  EXPECT_EQ(screen_.At(3, 1).attr, 0xCF);
  EXPECT_EQ(screen_.At(4, 1).ch, U'¢');
  EXPECT_EQ(screen_.CursorColumn(), 6);
  EXPECT_EQ(screen_.CursorRow(), 1);
  pollfd fds[2];
  EXPECT_EQ(TerminalViewSource().PollFds(fds, 2), 1);  // sleeps on the sysop's keys
  EXPECT_EQ(TerminalViewSource().DueNs(), 0);          // nothing changed: no wake-up wanted

  ConGotoXY(1, 25);
  ConWrite("\xFE\xDD");
  EXPECT_NE(TerminalViewSource().DueNs(), 0);
  ASSERT_TRUE(PumpUntil([&] { return screen_.Row(25) == "■▌"; })) << screen_.Dump();
}

TEST_P(TerminalViewTest, DecodesKeysToPcCodes) {
  ConWriteChar('x');
  ASSERT_TRUE(PumpUntil([&] { return screen_.At(1, 1).ch == U'x'; }));
  Type("a\r\x7f\x1b[21~\x1bOA");
  EXPECT_EQ(ReadKeys(7),
            (std::vector<int>{'a', kKeyEnter, kKeyBackspace, kKeyNone, kScanF10, kKeyNone, kScanUp}));
  Type("\x1b");
  EXPECT_EQ(ReadKeys(1), (std::vector<int>{kKeyEsc}));
}

// Alt with a key reaches the program as the PC's Alt scan code, never as Esc and the key;
// an Esc followed by anything else stays an Esc.
TEST_P(TerminalViewTest, DecodesAltKeysToAltScanCodes) {
  ConWriteChar('x');
  ASSERT_TRUE(PumpUntil([&] { return screen_.At(1, 1).ch == U'x'; }));
  const struct {
    const char* typed;
    std::vector<int> keys;
  } cases[] = {
      {"\x1bh", {kKeyNone, kScanAltH}},
      {"\x1bH", {kKeyNone, kScanAltH}},
      {"\x1b" "c", {kKeyNone, kScanAltC}},
      {"\x1bq", {kKeyNone, 16}},
      {"\x1bm", {kKeyNone, 50}},
      {"\x1b" "1", {kKeyNone, 120}},
      {"\x1b" "0", {kKeyNone, 129}},
      {"\x1b ", {kKeyEsc, ' '}},
      {"\x1b\r", {kKeyEsc, kKeyEnter}},
      {"\x1b\x1b", {kKeyEsc, kKeyEsc}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(c.typed);
    EXPECT_EQ(ReadKeys(c.keys.size()), c.keys);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalViewTest, ::testing::Values("xterm", "xterm-256color"), TermName);

}  // namespace
