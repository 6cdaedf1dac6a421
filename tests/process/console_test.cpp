// The sysop's console as a BBS machine has it: a terminal that stops reading, one that
// goes away, one that is resized, one whose TERM cannot be drawn on, none at all, and a
// sysop who pastes into the chat.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/door_process.h"
#include "tests/support/other_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr int kExitMs = 5000;
constexpr const char* kMenuPrompt = "Choose P, V, I or Q";
constexpr const char* kStatusText = "Test Caller";

DoorOptions Call(bool remote) {
  DoorOptions options;
  options.line = CallerLine::kSocketPair;  // the console on a pty of its own, by name
  options.dropFile = MakeDoorSys(remote);
  return options;
}

// --- a console that stops reading ------------------------------------------------------

// Lines whose every cell changes colour: each frame of the scrolling screen redraws the
// whole console, and a few frames fill every buffer on the way to the terminal.
constexpr int kBigScreenLines = 20000;
constexpr int kColouredCells = 79;
constexpr const char* kBigScreenEnd = "The end of the big screen.";

void WriteBigMenu(const std::string& dir) {
  std::ofstream menu(dir + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < kBigScreenLines; ++i) {
    for (int cell = 0; cell < kColouredCells; ++cell) menu << "\x1b[" << 31 + (i + cell) % 7 << "m" << static_cast<char>('A' + cell % 26);
    menu << "\r\n";
  }
  menu << "\x1b[0m" << kBigScreenEnd;
}

enum class End { kHangup, kSigterm, kSighup };

class StalledConsole : public ::testing::TestWithParam<End> {};

// The caller gets the whole screen while the sysop's terminal takes nothing, and the door
// ends on the caller's hangup or a signal without the terminal ever reading.
TEST_P(StalledConsole, NeverHoldsTheCaller) {
  DoorProcess door(Call(true));
  WriteBigMenu(door.dir());
  door.SetSysopReading(false);
  ASSERT_TRUE(door.WaitFor([&] { return door.callerBytes().find(kBigScreenEnd) != std::string::npos; }, 30000))
      << door.callerBytes().size() << " bytes reached the caller";
  ASSERT_TRUE(door.Running());
  switch (GetParam()) {
    case End::kHangup: door.HangUp(); break;
    case End::kSigterm: door.Signal(SIGTERM); break;
    case End::kSighup: door.Signal(SIGHUP); break;
  }
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

INSTANTIATE_TEST_SUITE_P(Ends, StalledConsole, ::testing::Values(End::kHangup, End::kSigterm, End::kSighup),
                         [](const auto& info) {
                           switch (info.param) {
                             case End::kHangup: return std::string("CallerHangsUp");
                             case End::kSigterm: return std::string("Sigterm");
                             default: return std::string("Sighup");
                           }
                         });

// When the terminal reads again, it catches up with the screen as it is now.
TEST(StalledConsole, CatchesUpWhenTheTerminalReadsAgain) {
  DoorProcess door(Call(true));
  WriteBigMenu(door.dir());
  door.SetSysopReading(false);
  ASSERT_TRUE(door.WaitFor([&] { return door.callerBytes().find(kBigScreenEnd) != std::string::npos; }, 30000));
  door.SetSysopReading(true);
  EXPECT_TRUE(door.WaitForSysop(kBigScreenEnd, kStartMs)) << door.sysop().Dump();
  door.TypeCaller("q");
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

// --- a console that goes away ------------------------------------------------------------

// CPU seconds the door may use in a second of waiting: a door polling a hung-up terminal
// uses all of it.
constexpr double kIdleCpuSeconds = 0.2;

TEST(HungUpConsole, RemoteCallerPlaysOnWithoutTheView) {
  DoorProcess door(Call(true));
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  ASSERT_TRUE(door.WaitForSysop(kStatusText, kStartMs)) << door.sysop().Dump();
  door.CloseSysop();
  door.Settle(300);
  const double before = door.CpuSeconds();
  door.WaitFor(nullptr, 1000);
  EXPECT_LT(door.CpuSeconds() - before, kIdleCpuSeconds);
  door.TypeCaller("i");
  EXPECT_TRUE(door.WaitForCaller("[PAUSE] - Press Any Key", kStartMs)) << door.caller().Dump();
  door.HangUp();
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

// A local call on a console named by TESSIV_CONSOLE: no SIGHUP comes when it closes, and
// nobody is left to play.
TEST(HungUpConsole, LocalCallEndsThroughTheExitChain) {
  DoorProcess door(Call(false));
  ASSERT_TRUE(door.WaitForSysop(kMenuPrompt, kStartMs)) << door.sysop().Dump();
  door.CloseSysop();
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

// --- a console that is resized -----------------------------------------------------------

// A smaller window is seen at the next redraw: the view draws what fits, so the status
// line on row 25 is no longer drawn there, and its last row says so.
TEST(ResizedConsole, IsNoticedWithoutSigwinch) {
  constexpr int kSmallerRows = 20;
  DoorProcess door(Call(true));
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  ASSERT_TRUE(door.WaitFor([&] { return door.sysop().Row(25).find(kStatusText) != std::string::npos; }, kStartMs))
      << door.sysop().Dump();
  door.ResizeSysop(kSmallerRows, 80);
  door.TypeCaller("i");
  ASSERT_TRUE(door.WaitForCaller("[PAUSE] - Press Any Key", kStartMs)) << door.caller().Dump();
  ASSERT_TRUE(door.WaitForSysop("How To Play Tessiv", kStartMs)) << door.sysop().Dump();
  door.Settle(300);
  EXPECT_EQ(door.sysop().Row(25).find(kStatusText), std::string::npos) << door.sysop().Dump();
  // and the sysop is told why
  EXPECT_NE(door.sysop().Row(kSmallerRows).find("make it 80x25 to see the status line"), std::string::npos)
      << door.sysop().Dump();
  door.HangUp();
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

// LINES and COLUMNS that a BBS's shell left in the environment say nothing of the sysop's
// terminal: the view keeps to the terminal's own size.
TEST(ResizedConsole, FollowsTheTerminalNotLinesAndColumns) {
  DoorOptions options = Call(true);
  options.environment = {"LINES=20", "COLUMNS=60"};
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  EXPECT_TRUE(door.WaitFor([&] { return door.sysop().Row(25).find(kStatusText) != std::string::npos; }, kStartMs))
      << door.sysop().Dump();
  EXPECT_FALSE(door.sysop().Contains("make it 80x25")) << door.sysop().Dump();
  door.HangUp();
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

// --- a door that waits for its caller --------------------------------------------------

// tcp: with port 0: the system picks the port and the door tells it, on the console while
// it waits and on its log, where a test (or a sysop) reads it.
TEST(WaitingConsole, SaysWhereTheDoorWaitsForItsCaller) {
  DoorOptions options;
  options.dropFile = MakeDoorSys(true);
  options.environment = {"TESSIV_COM1=tcp:0"};
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForSysop("Waiting for a caller on 127.0.0.1:", kStartMs)) << door.sysop().Dump();
  const std::string logPath = door.dir() + "/TESSIV.LOG";
  std::string log;
  const std::string said = "Waiting for a caller on 127.0.0.1:";
  ASSERT_TRUE(door.WaitFor([&] {
    std::ifstream in(logPath);
    log.assign(std::istreambuf_iterator<char>(in), {});
    return log.find(said) != std::string::npos;
  })) << log;
  const int port = std::stoi(log.substr(log.find(said) + said.size()));
  EXPECT_NE(door.sysop().Dump().find(said + std::to_string(port)), std::string::npos) << door.sysop().Dump();
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(door.WaitForSysop("Tessiv v1.3", kStartMs)) << door.sysop().Dump();
  EXPECT_FALSE(door.sysop().Contains("Waiting for a caller")) << door.sysop().Dump();
  close(caller);
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

// --- a paste into the chat ---------------------------------------------------------------

// Far more keys than the PC's keyboard buffer holds, arriving at once: every one reaches
// the chat, and the caller, in order.
TEST(PastedChat, ReachesTheChatWhole) {
  constexpr int kWords = 40;
  DoorOptions options = Call(true);
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  door.TypeSysop("\x1b[21~");  // F10
  ASSERT_TRUE(door.WaitForSysop("Tessiv Chat Mode", kStartMs)) << door.sysop().Dump();
  std::string paste;
  for (int i = 0; i < kWords; ++i) paste += "w" + std::to_string(100 + i) + " ";
  paste += "FINISH";
  door.TypeSysop(paste);
  ASSERT_TRUE(door.WaitForCaller("FINISH", kStartMs)) << door.caller().Dump();
  door.Settle();
  for (int i = 0; i < kWords; ++i) {
    const std::string word = "w" + std::to_string(100 + i);
    EXPECT_TRUE(door.caller().Contains(word)) << word << " lost\n" << door.caller().Dump();
  }
  door.HangUp();
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

// --- a user whose pipe budget is used up -------------------------------------------------

// The kernel gives each user a budget of pipe buffers; once a BBS's user has spent it (many
// nodes, many doors), each new pipe of that user holds two pages, and none can be made
// bigger.
constexpr uid_t kBudgetUser = 64997;  // no other test runs as this user
constexpr long kSmallPipeBytes = 8192;

// A process of kBudgetUser that holds pipes as big as they may be until the budget is
// spent, then says how big a new pipe of that user is (0 when it could not tell).
class PipeBudgetSpender {
 public:
  long freshPipeBytes() const { return child_.answer(); }

 private:
  static long SpendAndMeasure() {
    long maxBytes = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> maxBytes;
    int ends[2];
    // Only the write end is kept: it keeps the pipe, and with it its share of the budget.
    while (pipe(ends) == 0) {
      close(ends[0]);
      if (fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(maxBytes)) < 0) break;
    }
    if (pipe(ends) != 0) return 0;
    const long fresh = fcntl(ends[1], F_GETPIPE_SZ);
    return fresh > 0 ? fresh : 0;
  }

  HoldingChild child_{[] { return setgid(kBudgetUser) == 0 && setuid(kBudgetUser) == 0 ? SpendAndMeasure() : 0L; }};
};

// Every cell its own colours and a shaded block: a whole frame of it is several times
// what a pipe of two pages holds.
constexpr int kDenseRows = 22;
constexpr int kDenseColumns = 79;
constexpr const char* kDenseEnd = "The end of the dense screen.";

void WriteDenseMenu(const std::string& dir) {
  std::ofstream menu(dir + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc);
  for (int row = 0; row < kDenseRows; ++row) {
    for (int col = 0; col < kDenseColumns; ++col) {
      menu << "\x1b[" << 30 + (col + row) % 8 << ';' << 40 + (col * 3 + row) % 8 << 'm'
           << static_cast<char>(0xB0 + col % 3);
    }
    menu << "\r\n";
  }
  menu << "\x1b[0m" << kDenseEnd;
}

bool SameDenseCells(DoorProcess& door) {
  for (int row = 1; row <= kDenseRows; ++row) {
    for (int col = 1; col <= kDenseColumns; ++col) {
      const VtScreen::Cell sysop = door.sysop().At(col, row);
      const VtScreen::Cell caller = door.caller().At(col, row);
      if (sysop.ch != caller.ch || sysop.attr != caller.attr) return false;
    }
  }
  return true;
}

// The view draws the dense screen as the caller sees it, and again after a resize has made
// it redraw every cell, while the door goes on serving the caller.
TEST(SmallPipes, TheViewDrawsWholeFramesAndTheCallerPlaysOn) {
  constexpr int kSmallerRows = 20;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to spend another user's pipe budget";
  const PipeBudgetSpender spender;
  if (spender.freshPipeBytes() == 0 || spender.freshPipeBytes() > kSmallPipeBytes) {
    GTEST_SKIP() << "the kernel sets this user no pipe budget (a new pipe holds " << spender.freshPipeBytes() << ")";
  }
  DoorOptions options = Call(true);
  options.runAsUser = static_cast<int>(kBudgetUser);
  options.prepare = WriteDenseMenu;
  DoorProcess door(options);
  auto statusShown = [&] { return door.sysop().Row(25).find(kStatusText) != std::string::npos; };
  ASSERT_TRUE(door.WaitForCaller(kDenseEnd, kStartMs)) << door.caller().Dump();
  ASSERT_TRUE(door.WaitFor([&] { return SameDenseCells(door); }, kStartMs)) << door.sysop().Dump();

  door.ResizeSysop(kSmallerRows, 80);
  door.TypeCaller("v");
  ASSERT_TRUE(door.WaitFor([&] { return !statusShown(); }, kStartMs)) << door.sysop().Dump();
  door.ResizeSysop(25, 80);
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller(kDenseEnd, kStartMs)) << door.caller().Dump();
  ASSERT_TRUE(door.WaitFor(statusShown, kStartMs)) << door.sysop().Dump();
  EXPECT_TRUE(door.WaitFor([&] { return SameDenseCells(door); }, kStartMs)) << door.sysop().Dump();
  door.TypeCaller("q");
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

// --- a TERM the view cannot use ----------------------------------------------------------

class UnusableTerm : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableTerm, TurnsTheViewOffWithALine) {
  DoorOptions options = Call(true);
  options.environment.push_back(std::string("TERM=") + GetParam());
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  door.Settle(300);
  EXPECT_EQ(door.sysopBytes(), "") << "nothing drawn on a terminal the view cannot use";
  door.TypeCaller("q");
  EXPECT_EQ(door.WaitExit(kExitMs), 0);
  const std::string log = door.Log();
  EXPECT_NE(log.find(std::string("TERM=") + GetParam()), std::string::npos) << log;
  EXPECT_NE(log.find("console view is off"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Terms, UnusableTerm, ::testing::Values("dumb", "no-such-terminal-here"),
                         [](const auto& info) { return std::string(info.param[0] == 'd' ? "Dumb" : "Unknown"); });

// --- no console at all -------------------------------------------------------------------

class NoConsole : public ::testing::TestWithParam<const char*> {};

// A local call with nothing to type on ends with a message and exit code 0.
TEST_P(NoConsole, LocalCallEndsWithAMessage) {
  DoorOptions options;
  options.line = CallerLine::kNone;
  options.dropFile = MakeDoorSys(false);
  options.environment.push_back(std::string("TESSIV_CONSOLE=") + GetParam());
  DoorProcess door(options);
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
  EXPECT_NE(door.Log().find("no console to play it on"), std::string::npos) << door.Log();
}

INSTANTIATE_TEST_SUITE_P(Settings, NoConsole, ::testing::Values("none", "/dev/null", "/nonexistent/tty"),
                         [](const auto& info) {
                           const std::string value = info.param;
                           return value == "none" ? std::string("None")
                                  : value == "/dev/null" ? std::string("NotATerminal")
                                                         : std::string("Missing");
                         });

// Started with standard input, output and error closed, the door puts /dev/null there
// before it opens anything, so that no descriptor of its own (the signal pipe) becomes
// the caller's line.
TEST(ClosedStandardIo, IsFilledWithDevNull) {
  DoorOptions options = Call(true);
  options.closeStandardIo = true;
  options.environment.push_back("TESSIV_CONSOLE=none");
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  for (int fd = 0; fd <= 2; ++fd) {
    const std::string link = "/proc/" + std::to_string(door.pid()) + "/fd/" + std::to_string(fd);
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(link, error).string(), "/dev/null") << "descriptor " << fd;
  }
  door.TypeCaller("q");
  EXPECT_EQ(door.WaitExit(kExitMs), 0);
}

// --- a screen file after a hangup ----------------------------------------------------------

// A gigabyte of screen (sparse: it costs no disk) would hold the node for many seconds;
// after the hangup it is read no further.
TEST(ScreenFileHangup, StopsReadingTheFile) {
  constexpr std::uintmax_t kHugeScreenBytes = 1ull << 30;
  constexpr size_t kSeenBytes = 100000;
  DoorProcess door(Call(true));
  const std::string menu = door.dir() + "/TESSIVM.ANS";
  std::ofstream(menu, std::ios::binary | std::ios::trunc).close();
  std::filesystem::resize_file(menu, kHugeScreenBytes);
  ASSERT_TRUE(door.WaitFor([&] { return door.callerBytes().size() > kSeenBytes; }, kStartMs));
  door.HangUp();
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

}  // namespace
