// The door under the faults of real lines: hangups and signals at random moments of a
// whole call, a caller who stops reading, a caller who sends noise, and a caller who types
// terminal control sequences into the sysop's chat. The random moments come from a fixed
// seed, so every run repeats the same cuts.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <pty.h>
#include <random>
#include <thread>
#include <unistd.h>

#include "platform/cp437.h"
#include "tests/support/board_layout.h"
#include "tests/support/code_solver.h"
#include "tests/support/door_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartMs = 8000;
constexpr int kStepMs = 5000;
constexpr int kExitMs = 5000;
constexpr uint32_t kSeed = 0x7e551f;
constexpr int kParallelDoors = 10;

// A whole call of the script below sends about this many bytes to the caller and lasts
// about this long; cuts are drawn over both.
constexpr size_t kCallBytes = 14000;
constexpr int kCallMs = 1700;

constexpr char kLetters[] = "YBRGWM";
constexpr char32_t kMarker = U'\u258C';
constexpr const char* kF10 = "\x1b[21~";
constexpr const char* kAlias = "Ada Winner";

constexpr int kScoreRecordSize = 84;
constexpr int kScoreSlots = 10;
constexpr int kScoreTriesOffset = 81;
constexpr int kScoreNameLimit = 80;
constexpr unsigned char kEmptySlot = 255;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// TESSIV.HI absent, or ten whole records with a try count of 1-10 or 255 in each.
std::string ScoreFileFault(const std::string& dir) {
  std::ifstream in(dir + "/TESSIV.HI", std::ios::binary);
  if (!in) return "";
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() != kScoreRecordSize * kScoreSlots) return "TESSIV.HI of " + std::to_string(bytes.size()) + " bytes";
  for (int slot = 0; slot < kScoreSlots; ++slot) {
    auto length = static_cast<unsigned char>(bytes[static_cast<size_t>(slot * kScoreRecordSize)]);
    auto tries = static_cast<unsigned char>(bytes[static_cast<size_t>(slot * kScoreRecordSize + kScoreTriesOffset)]);
    if (length > kScoreNameLimit || ((tries < 1 || tries > kScoreSlots) && tries != kEmptySlot)) {
      return "TESSIV.HI slot " + std::to_string(slot + 1) + " holds length " + std::to_string(length) + ", tries " +
             std::to_string(tries);
    }
  }
  return "";
}

// The modes of a fresh pty, which the door found on the caller's line and must leave.
termios FreshPtyModes() {
  int master = -1;
  int slave = -1;
  termios modes{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &modes);
    close(master);
    close(slave);
  }
  return modes;
}

std::string TerminalFault(const DoorProcess& door) {
  termios now{};
  if (tcgetattr(door.CallerPtySlave(), &now) != 0) return "caller pty unreadable";
  termios fresh = FreshPtyModes();
  if (now.c_lflag != fresh.c_lflag || now.c_iflag != fresh.c_iflag || now.c_oflag != fresh.c_oflag) {
    return "caller's terminal modes not restored";
  }
  return "";
}

// How the test ends a call.
enum class Drop { kClose, kSighup, kSigterm };

struct Line {
  CallerLine line;
  Drop drop;
};

const char* LineName(CallerLine line) {
  switch (line) {
    case CallerLine::kSocketPair: return "socket pair";
    case CallerLine::kTelnet: return "telnet";
    case CallerLine::kStdioPty: return "pty";
    default: return "local";
  }
}

void DropLine(DoorProcess& door, Drop drop) {
  if (drop == Drop::kClose) {
    door.HangUp();
  } else {
    door.Signal(drop == Drop::kSighup ? SIGHUP : SIGTERM);
  }
}

// The door's construction forks: one at a time, so that no child inherits another door's
// descriptors in the moment before they are marked close-on-exec.
std::mutex& StartLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<DoorProcess> StartDoor(CallerLine line) {
  DoorOptions options;
  options.line = line;
  options.dropFile = MakeDoorSys(true, kAlias);
  std::lock_guard<std::mutex> hold(StartLock());
  return std::make_unique<DoorProcess>(options);
}

// A whole call, menu to farewell: the instructions, a game won with guesses, the scores
// and Q. Each step waits for what the caller must see first; once the cut holds, the line
// is dropped and the call goes no further.
class ScriptedCall {
 public:
  ScriptedCall(DoorProcess& door, Drop drop, std::function<bool()> cut)
      : door_(door), drop_(drop), cut_(std::move(cut)) {}

  void Run() {
    if (!See("Choose P, V, I or Q", kStartMs)) return;
    Type("i");
    if (!See("[PAUSE] - Press Any Key")) return;
    Type(" ");
    if (!Await("the instructions' last page", [&] { return Screen().Row(23).find("Press Any Key") != std::string::npos; })) {
      return;
    }
    Type(" ");
    if (!See("Choose P, V, I or Q")) return;
    Type("p");
    if (!See("give up, see the code")) return;
    if (!Win()) return;
    Type(" ");
    if (!See("You've Ranked In The Top 10!  Press A Key")) return;
    Type(" ");
    if (!See("Play Again? [Y/n]")) return;
    Type("n");
    if (!See("Choose P, V, I or Q")) return;
    Type("v");
    if (!See(kAlias)) return;
    Type(" ");
    if (!See("Choose P, V, I or Q")) return;
    Type("q");
    See("Now Returning You To");
  }

  bool dropped() const { return dropped_; }
  // What the call waited for in vain, if it did.
  const std::string& stalled() const { return stalled_; }

 private:
  VtScreen& Screen() { return door_.caller(); }
  void Type(const std::string& keys) { door_.TypeCaller(keys); }

  bool Await(const char* what, const std::function<bool()>& pred, int ms = kStepMs) {
    door_.WaitFor([&] { return cut_() || pred(); }, ms);
    if (cut_()) {
      DropLine(door_, drop_);
      dropped_ = true;
      return false;
    }
    if (!pred()) {
      stalled_ = what;
      return false;
    }
    return true;
  }

  bool See(const char* text, int ms = kStepMs) {
    return Await(text, [&] { return Screen().Contains(text); }, ms);
  }

  bool RowNumberShows(int row) {
    std::string digits = std::to_string(row);
    for (size_t i = 0; i < digits.size(); ++i) {
      if (Screen().At(kRowNumberColumn + static_cast<int>(i), kRowNumberRow).ch != static_cast<char32_t>(digits[i])) {
        return false;
      }
    }
    return true;
  }

  // Guesses until the code is found; the markers are read once the next row is offered.
  bool Win() {
    CodeSolver solver;
    for (int row = 1; row <= 10; ++row) {
      Code guess = solver.NextGuess();
      std::string keys;
      for (int c : guess) keys += kLetters[c];
      Type(keys);
      if (!Await("the guess's markers", [&] {
            return RowNumberShows(row + 1) || Screen().Contains("Congratulations!  You Guessed It!  Press A Key");
          })) {
        return false;
      }
      const int y = kGuessRow[row];
      Score score{0, 0};
      for (int col = kBlackMarkerColumn; col < kBlackMarkerColumn + kMarkerCells; ++col) {
      score.black += Screen().At(col, y).ch == kMarker;
    }
      for (int col = kWhiteMarkerColumn; col < kWhiteMarkerColumn + kMarkerCells; ++col) {
      score.white += Screen().At(col, y).ch == kMarker;
    }
      if (score.black == 4) return See("Congratulations!  You Guessed It!  Press A Key");
      solver.Learn(guess, score);
    }
    stalled_ = "a win within ten guesses";
    return false;
  }

  DoorProcess& door_;
  Drop drop_;
  std::function<bool()> cut_;
  bool dropped_ = false;
  std::string stalled_;
};

// One call cut where cut() first holds; empty when the door ended as it must.
std::string CutCall(const Line& line, const std::function<bool(DoorProcess&)>& cut) {
  auto door = StartDoor(line.line);
  ScriptedCall call(*door, line.drop, [&] { return cut(*door); });
  call.Run();
  std::string fault;
  if (!call.dropped() && !call.stalled().empty()) {
    fault = "the call stalled waiting for " + call.stalled() + " (door: " + door->Where() + ")\n" +
            door->caller().Dump();
    DropLine(*door, line.drop);
  }
  const int code = door->WaitExit(kExitMs);
  if (code != 0) fault += " exit code " + std::to_string(code) + " (" + door->StandingAt() + ")\n" + door->Log();
  fault += ScoreFileFault(door->dir());
  if (line.line == CallerLine::kStdioPty) fault += TerminalFault(*door);
  return fault;
}

// Runs the jobs on kParallelDoors threads; returns the failures, each named by its job.
std::vector<std::string> RunInParallel(const std::vector<std::pair<std::string, std::function<std::string()>>>& jobs) {
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int i = 0; i < kParallelDoors; ++i) {
    workers.emplace_back([&] {
      for (size_t job = next++; job < jobs.size(); job = next++) {
        std::string fault = jobs[job].second();
        if (fault.empty()) continue;
        std::lock_guard<std::mutex> hold(lock);
        failures.push_back(jobs[job].first + ": " + fault);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return failures;
}

void ExpectNoFailures(const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

class Faults : public ::testing::Test {
 protected:
  // A write to a line the door has closed must fail, not end the test program.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

// --- hangups at random offsets of the caller's stream -----------------------------------

constexpr int kHangupShards = 10;
constexpr int kHangupsPerShard = 20;

// Socket pair and telnet are closed; a pty gets SIGHUP, so that its modes can be read after.
const Line kHangupLines[] = {{CallerLine::kSocketPair, Drop::kClose},
                             {CallerLine::kTelnet, Drop::kClose},
                             {CallerLine::kStdioPty, Drop::kSighup}};

class HangupOffsets : public Faults, public ::testing::WithParamInterface<int> {};

TEST_P(HangupOffsets, DoorEndsCleanlyWhereverTheLineDrops) {
  std::vector<std::pair<std::string, std::function<std::string()>>> jobs;
  for (int i = 0; i < kHangupsPerShard; ++i) {
    const int run = GetParam() * kHangupsPerShard + i;
    std::mt19937 random(kSeed + static_cast<uint32_t>(run));
    const size_t offset = std::uniform_int_distribution<size_t>(1, kCallBytes)(random);
    const Line line = kHangupLines[run % std::size(kHangupLines)];
    jobs.emplace_back(std::string(LineName(line.line)) + " cut after " + std::to_string(offset) + " bytes",
                      [line, offset] {
                        return CutCall(line, [offset](DoorProcess& door) { return door.callerBytes().size() >= offset; });
                      });
  }
  ExpectNoFailures(RunInParallel(jobs));
}

INSTANTIATE_TEST_SUITE_P(Shards, HangupOffsets, ::testing::Range(0, kHangupShards));

// --- SIGTERM and SIGHUP at random moments -----------------------------------------------

constexpr int kSignalRuns = 20;

class SignalMoments : public Faults, public ::testing::WithParamInterface<Drop> {};

TEST_P(SignalMoments, DoorEndsCleanlyWheneverTheSignalComes) {
  const Drop drop = GetParam();
  std::vector<std::pair<std::string, std::function<std::string()>>> jobs;
  for (int run = 0; run < kSignalRuns; ++run) {
    std::mt19937 random(kSeed ^ static_cast<uint32_t>((static_cast<int>(drop) << 8) + run));
    const int64_t afterMs = std::uniform_int_distribution<int64_t>(0, kCallMs)(random);
    const Line line{run % 2 == 0 ? CallerLine::kStdioPty : CallerLine::kSocketPair, drop};
    jobs.emplace_back(std::string(LineName(line.line)) + " signal " + std::to_string(afterMs) + " ms into the call",
                      [line, afterMs] {
                        // Counted from the title's first byte: before it the door may not
                        // have caught signals yet, as no program has before its start-up.
                        int64_t firstByteMs = 0;
                        return CutCall(line, [&firstByteMs, afterMs](DoorProcess& door) {
                          if (door.callerBytes().empty()) return false;
                          if (firstByteMs == 0) firstByteMs = NowMs();
                          return NowMs() - firstByteMs >= afterMs;
                        });
                      });
  }
  ExpectNoFailures(RunInParallel(jobs));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMoments, ::testing::Values(Drop::kSigterm, Drop::kSighup),
                         [](const auto& info) { return info.param == Drop::kSigterm ? "Sigterm" : "Sighup"; });

// --- a caller who stops reading ---------------------------------------------------------

constexpr int kSmallBuffer = 4096;
constexpr int kStuckEndMs = 6000;
constexpr int kBigScreenLines = 20000;  // a megabyte: more than every buffer on the way holds

// Bytes waiting at the test's end of the line.
int QueuedAtCaller(DoorProcess& door) {
  int queued = 0;
  ioctl(door.CallerFd(), FIONREAD, &queued);
  return queued;
}

class StuckCaller : public Faults, public ::testing::WithParamInterface<Line> {};

TEST_P(StuckCaller, DoorEndsSoonAfterAHangupWithTheRingsFull) {
  const Line line = GetParam();
  auto door = StartDoor(line.line);
  {
    std::ofstream menu(door->dir() + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kBigScreenLines; ++i) menu << "\x1b[1;36mA menu line long enough to fill every buffer.\r\n";
  }
  if (line.line != CallerLine::kStdioPty) {
    setsockopt(door->CallerFd(), SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
    setsockopt(door->CallerFd(), SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
  }
  ASSERT_TRUE(door->WaitForCaller("Tessiv v1.3", kStartMs)) << door->Log();
  ASSERT_TRUE(door->WaitFor([&] { return door->callerBytes().find("every buffer") != std::string::npos; }, kStartMs));
  door->SetCallerReading(false);
  // Full: nothing more arrives at the test's end for a while.
  int queued = -1;
  int64_t stillSince = NowMs();
  ASSERT_TRUE(door->WaitFor(
      [&] {
        int now = QueuedAtCaller(*door);
        if (now != queued) {
          queued = now;
          stillSince = NowMs();
        }
        return queued > 0 && NowMs() - stillSince >= 300;
      },
      kStartMs));
  ASSERT_TRUE(door->Running());
  DropLine(*door, line.drop);
  const int64_t droppedAt = NowMs();
  EXPECT_EQ(door->WaitExit(kStuckEndMs), 0) << door->Log();
  EXPECT_LT(NowMs() - droppedAt, kStuckEndMs);
  if (line.line == CallerLine::kStdioPty) EXPECT_EQ(TerminalFault(*door), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, StuckCaller,
                         ::testing::Values(Line{CallerLine::kSocketPair, Drop::kClose},
                                           Line{CallerLine::kTelnet, Drop::kClose},
                                           Line{CallerLine::kStdioPty, Drop::kSighup}),
                         [](const auto& info) {
                           switch (info.param.line) {
                             case CallerLine::kSocketPair: return std::string("SocketPair");
                             case CallerLine::kTelnet: return std::string("Telnet");
                             default: return std::string("StdioPty");
                           }
                         });

// --- a caller who sends noise -----------------------------------------------------------

constexpr size_t kNoiseBytes = 1 << 20;

// Random bytes without Q, so that the door goes on taking them to the end.
std::string Noise(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string noise(kNoiseBytes, '\0');
  for (char& c : noise) {
    int b = byte(random);
    while (b == 'q' || b == 'Q') b = byte(random);
    c = static_cast<char>(b);
  }
  return noise;
}

struct NoiseCase {
  const char* name;
  CallerLine line;
  bool inGame;
};

class NoisyCaller : public Faults, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(NoisyCaller, DoorTakesAMegabyteOfNoiseAndEndsOnHangup) {
  const NoiseCase& c = GetParam();
  auto door = StartDoor(c.line);
  ASSERT_TRUE(door->WaitForCaller("Choose P, V, I or Q", kStartMs)) << door->caller().Dump();
  if (c.inGame) {
    door->TypeCaller("p");
    ASSERT_TRUE(door->WaitForCaller("give up, see the code")) << door->caller().Dump();
  }
  EXPECT_TRUE(door->FeedCaller(Noise(kSeed + static_cast<uint32_t>(c.line))));
  EXPECT_TRUE(door->Running());
  door->HangUp();
  EXPECT_EQ(door->WaitExit(kExitMs), 0) << door->Log();
  EXPECT_EQ(ScoreFileFault(door->dir()), "");
}

INSTANTIATE_TEST_SUITE_P(Moments, NoisyCaller,
                         ::testing::Values(NoiseCase{"MenuSocketPair", CallerLine::kSocketPair, false},
                                           NoiseCase{"GameSocketPair", CallerLine::kSocketPair, true},
                                           NoiseCase{"MenuTelnet", CallerLine::kTelnet, false},
                                           NoiseCase{"GameTelnet", CallerLine::kTelnet, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys a game ignores, queued faster than the door takes them, and then the hangup: the
// queued keys are worked off at once and the door ends.
TEST_F(Faults, IgnoredKeysQueuedAtAHangupDoNotHoldTheDoor) {
  constexpr size_t kQueuedKeys = 4000;
  constexpr int kPromptEndMs = 2000;
  auto door = StartDoor(CallerLine::kSocketPair);
  ASSERT_TRUE(door->WaitForCaller("Choose P, V, I or Q", kStartMs)) << door->caller().Dump();
  door->TypeCaller("p");
  ASSERT_TRUE(door->WaitForCaller("give up, see the code")) << door->caller().Dump();
  ASSERT_TRUE(door->FeedCaller(std::string(kQueuedKeys, 'x')));
  door->HangUp();
  EXPECT_EQ(door->WaitExit(kPromptEndMs), 0) << door->Log();
}

// --- control sequences typed into the chat ----------------------------------------------

constexpr int kCallerHalfTop = 13;

struct Sequence {
  const char* name;
  std::string bytes;
  // What the half shows when it is not the bytes' glyphs: a CSI sequence is read as the
  // caller's key, and one that is no key is dropped.
  const char* shown = nullptr;
};

// Each is typed as one line of the caller's half.
const Sequence kSequences[] = {
    {"clear screen", "a\x1b[2Jb", "ab"},
    {"OSC title ended by BEL", "\x1b]0;Owned\x07"},
    {"OSC title ended by ST", "\x1b]2;Title\x1b\\"},
    {"OSC 52 clipboard", "\x1b]52;c;cm0gLXJmIH4=\x07"},
    {"DCS request", "\x1bP+q544e\x1b\\"},
    {"cursor moves", "\x1b[99;99Hx\x1b[5Ay\x1b[H", "xy"},
    {"status report query", "\x1b[6n", ""},
    {"full reset and alternate screen", "\x1b" "c\x1b[?1049h", "c"},
    {"8-bit CSI and OSC", "\x9b" "2J\x9d" "0;t\x9c"},
};

// What the chat shows of a typed line: every byte from space to 254 as its glyph; it
// ignores the rest.
std::string Glyphs(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (b < ' ' || b == 255) continue;
    char utf8[4];
    out.append(utf8, static_cast<size_t>(Cp437ToUtf8(b, utf8)));
  }
  return out;
}

std::string Shown(const Sequence& s) { return s.shown != nullptr ? std::string(s.shown) : Glyphs(s.bytes); }

TEST_F(Faults, ControlSequencesInTheChatReachTheSysopAsGlyphs) {
  auto door = StartDoor(CallerLine::kSocketPair);
  ASSERT_TRUE(door->WaitForCaller("Choose P, V, I or Q", kStartMs)) << door->caller().Dump();
  door->TypeCaller("p");
  ASSERT_TRUE(door->WaitForCaller("give up, see the code")) << door->caller().Dump();
  door->TypeSysop(kF10);
  ASSERT_TRUE(door->WaitForSysop("Tessiv Chat Mode")) << door->sysop().Dump();
  door->TypeSysop("Sysop here");
  ASSERT_TRUE(door->WaitForSysop("Sysop here"));
  const size_t typedFrom = door->sysopBytes().size();
  for (const Sequence& s : kSequences) door->TypeCaller(s.bytes + "\r");
  const int lastRow = kCallerHalfTop + static_cast<int>(std::size(kSequences)) - 1;
  const std::string lastLine = Shown(kSequences[std::size(kSequences) - 1]);
  ASSERT_TRUE(door->WaitFor([&] { return door->sysop().Row(lastRow) == lastLine; })) << door->sysop().Dump();
  door->Settle();

  VtScreen& sysop = door->sysop();
  for (size_t i = 0; i < std::size(kSequences); ++i) {
    EXPECT_EQ(sysop.Row(kCallerHalfTop + static_cast<int>(i)), Shown(kSequences[i])) << kSequences[i].name;
  }
  EXPECT_EQ(sysop.Row(1), "Sysop here") << sysop.Dump();
  EXPECT_NE(sysop.Row(12).find("Tessiv Chat Mode"), std::string::npos) << sysop.Dump();
  EXPECT_NE(sysop.Row(25).find(kAlias), std::string::npos) << sysop.Dump();
  EXPECT_EQ(sysop.CursorRow(), lastRow + 1);
  EXPECT_EQ(sysop.CursorColumn(), 1);

  const std::string& all = door->sysopBytes();
  EXPECT_EQ(all.find("\x1b]"), std::string::npos) << "an OSC reached the sysop's terminal";
  EXPECT_EQ(all.find("\x1bP"), std::string::npos) << "a DCS reached the sysop's terminal";
  const std::string typed = all.substr(typedFrom);
  for (const Sequence& s : kSequences) {
    EXPECT_EQ(typed.find(s.bytes), std::string::npos) << s.name << " reached the sysop's terminal";
  }
  for (const char* part : {"\x1b[2J", "\x1b[99;99H", "\x1b[6n", "\x1b" "c", "\x1b[?1049h"}) {
    EXPECT_EQ(typed.find(part), std::string::npos) << "the caller's " << part + 1 << " reached the sysop";
  }
  door->TypeSysop("\x1b");
  door->HangUp();
  EXPECT_EQ(door->WaitExit(kExitMs), 0) << door->Log();
}

}  // namespace
