// The sysop's score tool at work while doors win beside it: every list, removal, reset and
// bulletin completes, and TESSIV.HI is a valid table after each step.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_play.h"
#include "tests/support/door_process.h"
#include "tests/support/other_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr int kDoors = 3;
constexpr int kRecordSize = 84;
constexpr int kSlots = 10;
constexpr int kTriesOffset = 81;
constexpr const char* kRanked = "You've Ranked In The Top 10!";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Ten records, each an empty slot or an entry of 1-10 tries with a name that fits, and the
// entries first, fewest tries first.
::testing::AssertionResult ValidTable(const std::string& table) {
  if (table.size() != static_cast<size_t>(kRecordSize * kSlots)) {
    return ::testing::AssertionFailure() << "size " << table.size();
  }
  int lastTries = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    const auto length = static_cast<uint8_t>(table[static_cast<size_t>(slot * kRecordSize)]);
    const auto tries = static_cast<uint8_t>(table[static_cast<size_t>(slot * kRecordSize + kTriesOffset)]);
    const bool empty = tries == 255;
    if (!empty && (tries < 1 || tries > 10 || length > 80 || tries < lastTries || lastTries == 255)) {
      return ::testing::AssertionFailure() << "slot " << slot + 1 << ": tries " << int(tries) << " length " << int(length);
    }
    lastTries = tries;
  }
  return ::testing::AssertionSuccess();
}

// The tool run in the door folder; its exit code, with what it wrote in output.
int RunTool(const std::string& dir, const std::string& arguments, std::string& output) {
  const std::string command = "cd '" + dir + "' && '" TESSIV_SCORES_BINARY "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  output.clear();
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One game won and its prompts answered, up to the next game's board.
bool WinOnce(DoorProcess& door) {
  if (!WinTheGame(door)) return false;
  door.TypeCaller(" ");
  if (!door.WaitFor([&] { return door.caller().Contains("Play Again? [Y/n]") || door.caller().Contains(kRanked); })) {
    return false;
  }
  if (door.caller().Contains(kRanked)) {
    door.TypeCaller(" ");
    if (!door.WaitForCaller("Play Again? [Y/n]")) return false;
  }
  door.TypeCaller("y");
  return door.WaitFor([&] { return !door.caller().Contains("Play Again? [Y/n]"); });
}

TEST(ScoresTool, WorksWhileDoorsWinBesideIt) {
  std::vector<std::unique_ptr<DoorProcess>> doors;
  std::string dir;
  for (int i = 0; i < kDoors; ++i) {
    DoorOptions options;
    options.line = CallerLine::kSocketPair;
    options.dropFile = MakeDoorSys(true, "Node " + std::to_string(i + 1) + " <b>&winner");
    // Every node in the first door's folder, as on a BBS.
    options.folder = dir;
    options.absoluteDropPath = true;
    doors.push_back(std::make_unique<DoorProcess>(options));
    if (i == 0) dir = doors[0]->dir();
  }
  for (auto& door : doors) {
    ASSERT_TRUE(door->WaitForCaller("Choose P, V, I or Q", kStartMs)) << door->caller().Dump();
    door->TypeCaller("p");
    ASSERT_TRUE(door->WaitForCaller("give up, see the code")) << door->caller().Dump();
  }
  // The sysop's steps, over and over, while the doors play and win.
  std::atomic<bool> playing{true};
  std::vector<std::string> faults;
  int toolRuns = 0;
  std::thread sysop([&] {
    const char* steps[] = {"list", "bulletin ansi b.ans", "remove 1", "bulletin text b.txt", "bulletin html b.html",
                           "reset", "list", "remove 1"};
    while (playing) {
      for (const char* step : steps) {
        std::string output;
        const int code = RunTool(dir, step, output);
        ++toolRuns;
        // Slot 1 of a table just reset may be empty: that is an error, not a change.
        const bool emptySlot = std::string(step) == "remove 1" && output.find("holds no entry") != std::string::npos;
        if (code != 0 && !emptySlot) faults.push_back(std::string(step) + ": " + std::to_string(code) + ": " + output);
        // Before the first win or reset there is no table yet; once there, it stays whole.
        if (!std::filesystem::exists(dir + "/TESSIV.HI")) continue;
        const ::testing::AssertionResult valid = ValidTable(ReadFile(dir + "/TESSIV.HI"));
        if (!valid) faults.push_back(std::string(step) + ": " + valid.message());
      }
    }
  });
  int won = 0;
  for (int round = 0; round < 4; ++round) {
    for (auto& door : doors) {
      EXPECT_TRUE(WinOnce(*door)) << door->caller().Dump();
      ++won;
    }
  }
  playing = false;
  sysop.join();
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  EXPECT_GE(toolRuns, 8);
  EXPECT_EQ(won, 4 * kDoors);
  EXPECT_TRUE(ReadFile(dir + "/b.html").ends_with("</html>\n"));
  EXPECT_EQ(ReadFile(dir + "/b.html").find("<b>"), std::string::npos);
  EXPECT_TRUE(ReadFile(dir + "/b.ans").ends_with("\x1b[0m"));
  EXPECT_NE(ReadFile(dir + "/b.txt").find("Tessiv - Top Ten Code Breakers"), std::string::npos);
}

// A door's folder whose table the tool has just reset.
class ScoresToolOnAnEmptyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    DoorOptions options;
    options.line = CallerLine::kSocketPair;
    options.dropFile = MakeDoorSys(true);
    door_ = std::make_unique<DoorProcess>(options);
    std::string output;
    ASSERT_EQ(RunTool(door_->dir(), "reset", output), 0) << output;
    table_ = ReadFile(door_->dir() + "/TESSIV.HI");
    ASSERT_TRUE(ValidTable(table_));
  }
  std::unique_ptr<DoorProcess> door_;
  std::string table_;
};

TEST_F(ScoresToolOnAnEmptyTable, BadCommandsSayWhatIsWrongAndChangeNothing) {
  DoorProcess& door = *door_;
  const std::string& table = table_;
  std::string output;
  for (const char* bad : {"", "remove", "remove x", "remove 11", "remove 0", "bulletin pdf out.pdf", "bulletin html",
                          "lsit", "reset now"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(RunTool(door.dir(), bad, output), 0);
    EXPECT_NE(output.find("tessiv-scores: "), std::string::npos) << output;
    EXPECT_EQ(ReadFile(door.dir() + "/TESSIV.HI"), table);
  }
}

// A node that keeps the lock: the tool gives up after its wait and changes nothing.
TEST_F(ScoresToolOnAnEmptyTable, ANodeHoldingTheLockMakesTheToolGiveUpUntouched) {
  DoorProcess& door = *door_;
  const std::string& table = table_;
  std::string output;
  LockHolder other(door.dir() + "/TESSIV.HI.LCK");
  ASSERT_TRUE(other.held());
  EXPECT_EQ(RunTool(door.dir(), "remove 1", output), 3) << output;
  EXPECT_NE(output.find("another door has held TESSIV.HI.LCK"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(door.dir() + "/TESSIV.HI"), table);
}

}  // namespace
