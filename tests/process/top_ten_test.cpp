// The top-ten file as a BBS sets it up: the door run by another user than the one who
// installed it (through setpriv), another node holding the table's lock when a caller
// wins, and a TESSIV.HI that is no regular file.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/caller_play.h"
#include "tests/support/door_process.h"
#include "tests/support/other_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartMs = 8000;
constexpr int kExitMs = 5000;
constexpr int kEndLockWaitMs = 3000;  // what the door gives another node's lock at the end
constexpr int kOtherUser = 65534;  // nobody
constexpr const char* kAlias = "Ada Winner";
constexpr const char* kMenu = "Choose P, V, I or Q";
constexpr const char* kRanked = "You've Ranked In The Top 10!";
constexpr int kRecordSize = 84;
constexpr int kSlots = 10;
constexpr int kTriesOffset = 81;
constexpr char kEmptySlot = static_cast<char>(255);

std::string EmptyTable() {
  std::string table(kRecordSize * kSlots, '\0');
  for (int slot = 0; slot < kSlots; ++slot) table[static_cast<size_t>(slot * kRecordSize + kTriesOffset)] = kEmptySlot;
  return table;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

DoorOptions RemoteCall() {
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.dropFile = MakeDoorSys(true, kAlias);
  return options;
}

// To the win's "Press A Key", which the caller answers: the table is entered next.
bool PlayToTheEntry(DoorProcess& door) {
  if (!door.WaitForCaller(kMenu, kStartMs)) return false;
  door.TypeCaller("p");
  if (!door.WaitForCaller("give up, see the code")) return false;
  if (!WinTheGame(door)) return false;
  door.TypeCaller(" ");
  return true;
}

std::string Screens(DoorProcess& door) {
  return "caller:\n" + door.caller().Dump() + "sysop:\n" + door.sysop().Dump() + "log:\n" + door.Log();
}

// --- another user ------------------------------------------------------------------------

struct UserCase {
  const char* name;
  mode_t folderMode;
  bool folderIsTheUsers;
  mode_t tableMode;
  bool tableIsTheUsers;
  bool lockFile;  // the installer's TESSIV.HI.LCK (0644) is there
  bool ranked;    // else the write error ends the call
};

class OtherUser : public ::testing::TestWithParam<UserCase> {};

TEST_P(OtherUser, AWinIsEnteredWhereTheUserMayWriteTheTable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user through setpriv";
  const UserCase& c = GetParam();
  DoorOptions options = RemoteCall();
  options.runAsUser = kOtherUser;
  options.prepare = [&](const std::string& dir) {
    const std::string table = dir + "/TESSIV.HI";
    std::ofstream(table, std::ios::binary) << EmptyTable();
    chmod(table.c_str(), c.tableMode);
    if (c.tableIsTheUsers) ASSERT_EQ(chown(table.c_str(), kOtherUser, kOtherUser), 0);
    if (c.lockFile) std::ofstream(dir + "/TESSIV.HI.LCK");
    if (c.folderIsTheUsers) ASSERT_EQ(chown(dir.c_str(), kOtherUser, kOtherUser), 0);
    chmod(dir.c_str(), c.folderMode);
  };
  DoorProcess door(options);
  const std::set<std::string> before = Entries(door.dir());
  struct stat tableBefore {};
  ASSERT_EQ(stat((door.dir() + "/TESSIV.HI").c_str(), &tableBefore), 0);

  ASSERT_TRUE(PlayToTheEntry(door)) << Screens(door);
  if (c.ranked) {
    ASSERT_TRUE(door.WaitForCaller(kRanked)) << Screens(door);
    EXPECT_EQ(ReadFile(door.dir() + "/TESSIV.HI").substr(1, 10), kAlias);
    door.TypeCaller(" ");
    ASSERT_TRUE(door.WaitForCaller("Play Again? [Y/n]")) << Screens(door);
    door.TypeCaller("n");
    ASSERT_TRUE(door.WaitForCaller(kMenu));
    door.TypeCaller("q");
    EXPECT_EQ(door.WaitExit(kExitMs), 0) << Screens(door);
  } else {
    EXPECT_EQ(door.WaitExit(kExitMs), 5) << Screens(door);
    EXPECT_NE(Screens(door).find("Runtime error 5 at SaveScores."), std::string::npos) << Screens(door);
    EXPECT_TRUE(door.caller().Contains("Your win could not be saved in the top ten")) << Screens(door);
    EXPECT_NE(door.Log().find("a win was not entered in the top ten (Ada Winner, "), std::string::npos) << door.Log();
    EXPECT_EQ(ReadFile(door.dir() + "/TESSIV.HI"), EmptyTable()) << "not replaced";
  }
  struct stat tableAfter {};
  ASSERT_EQ(stat((door.dir() + "/TESSIV.HI").c_str(), &tableAfter), 0);
  EXPECT_EQ(tableAfter.st_mode, tableBefore.st_mode);
  EXPECT_EQ(tableAfter.st_uid, tableBefore.st_uid);
  // The lock file is made where the folder lets the user make one; nothing else is new
  // but the door's log and the test's own.
  std::set<std::string> after = Entries(door.dir());
  std::set<std::string> expected = before;
  for (const char* made : {"TESSIV.HI.LCK", "TESSIV.LOG", "door.log"}) {
    after.erase(made);
    expected.erase(made);
  }
  EXPECT_EQ(after, expected) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherUser,
    ::testing::Values(
        // The installer's folder, which the BBS user may not write, with a table the BBS user may.
        UserCase{"InstallersFolderNoLockFile", 0755, false, 0666, false, false, true},
        UserCase{"InstallersFolderAndLockFile", 0755, false, 0666, false, true, true},
        // The user's own folder, and a table made read-only on purpose: not replaced behind it.
        UserCase{"ReadOnlyTableInTheUsersFolder", 0755, true, 0444, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// At start, a door whose user cannot write the table says so, naming the user, the file and
// the fix; a table nobody may write was frozen on purpose and gets no word.
struct StartCase {
  const char* name;
  bool table;            // a TESSIV.HI of the installer's is there
  mode_t tableMode;
  bool folderIsTheUsers;
  bool warned;
};

class StartUpCheck : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartUpCheck, WarnsWhenTheUserCannotWriteTheTable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user through setpriv";
  const StartCase& c = GetParam();
  DoorOptions options = RemoteCall();
  options.runAsUser = kOtherUser;
  options.prepare = [&](const std::string& dir) {
    if (c.table) {
      std::ofstream(dir + "/TESSIV.HI", std::ios::binary) << EmptyTable();
      chmod((dir + "/TESSIV.HI").c_str(), c.tableMode);
    }
    if (c.folderIsTheUsers) ASSERT_EQ(chown(dir.c_str(), kOtherUser, kOtherUser), 0);
  };
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenu, kStartMs)) << Screens(door);
  door.TypeCaller("q");
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << Screens(door);
  const std::string warning = "Tessiv: user nobody cannot write TESSIV.HI in " + door.dir() +
                              ", so wins will not be saved; fix: chown -R nobody " + door.dir();
  EXPECT_EQ(door.Log().find(warning) != std::string::npos, c.warned) << door.Log();
  EXPECT_FALSE(door.caller().Contains("cannot write")) << "the sysop's word, not the caller's";
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpCheck,
                         ::testing::Values(StartCase{"InstallersFolderNoTable", false, 0, false, true},
                                           StartCase{"InstallersTable", true, 0644, false, true},
                                           StartCase{"TableFrozenOnPurpose", true, 0444, false, false},
                                           StartCase{"TableForAll", true, 0666, false, false},
                                           StartCase{"UsersFolder", false, 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- another node holding the lock -------------------------------------------------------

// How the call ends while the winner waits: a signal, or the caller hanging up.
struct CallEnd {
  const char* name;
  int signal;  // 0: the caller's line closes
};

class HeldLock : public ::testing::TestWithParam<CallEnd> {};

void EndTheCall(DoorProcess& door, const CallEnd& end) {
  if (end.signal != 0) {
    door.Signal(end.signal);
  } else {
    door.HangUp();
  }
}

// The win is entered while "Press A Key" stands; the caller's key waits meanwhile.
TEST_P(HeldLock, TheWinnersWaitEndsWithTheCallAndTheLostWinIsLogged) {
  DoorProcess door(RemoteCall());
  LockHolder other(door.dir() + "/TESSIV.HI.LCK");
  ASSERT_TRUE(other.held());
  ASSERT_TRUE(PlayToTheEntry(door)) << Screens(door);
  // The winner waits for the other node; nothing is announced meanwhile.
  door.WaitFor(nullptr, 500);
  EXPECT_FALSE(door.caller().Contains(kRanked));
  ASSERT_TRUE(door.Running());
  EndTheCall(door, GetParam());
  // The end gives the lock a few seconds more before the win is given up.
  EXPECT_EQ(door.WaitExit(kExitMs + kEndLockWaitMs), 0) << Screens(door);
  EXPECT_NE(door.Log().find("a win was not entered in the top ten (Ada Winner, "), std::string::npos) << door.Log();
  EXPECT_FALSE(fs::exists(door.dir() + "/TESSIV.HI"));
}

// The other node lets go soon after the call ended: the win is still entered.
TEST_P(HeldLock, ALockFreedSoonAfterTheEndStillTakesTheWin) {
  DoorProcess door(RemoteCall());
  auto other = std::make_unique<LockHolder>(door.dir() + "/TESSIV.HI.LCK");
  ASSERT_TRUE(other->held());
  ASSERT_TRUE(PlayToTheEntry(door)) << Screens(door);
  door.WaitFor(nullptr, 300);
  EndTheCall(door, GetParam());
  door.WaitFor(nullptr, 500);
  other.reset();
  EXPECT_EQ(door.WaitExit(kExitMs + kEndLockWaitMs), 0) << Screens(door);
  EXPECT_EQ(ReadFile(door.dir() + "/TESSIV.HI").substr(1, 10), kAlias) << door.Log();
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldLock,
                         ::testing::Values(CallEnd{"Sigterm", SIGTERM}, CallEnd{"Sighup", SIGHUP},
                                           CallEnd{"CallerHangsUp", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the call ends at the win's "Press A Key" --------------------------------------------

struct WinEnd {
  const char* name;
  std::vector<std::string> environment;
  std::string dropFile;
  int signal;           // sent once "Press A Key" stands; 0: none
  const char* sysopKeys;  // typed once it stands; empty: none
  const char* shown;    // what the caller reads as the call ends; empty: nothing
};

class EndAtTheWin : public ::testing::TestWithParam<WinEnd> {};

TEST_P(EndAtTheWin, LeavesTheWinInTheTable) {
  const WinEnd& c = GetParam();
  DoorOptions options = RemoteCall();
  options.environment = c.environment;
  if (!c.dropFile.empty()) options.dropFile = c.dropFile;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenu, kStartMs)) << Screens(door);
  door.TypeCaller("p");
  ASSERT_TRUE(door.WaitForCaller("give up, see the code")) << Screens(door);
  ASSERT_TRUE(WinTheGame(door)) << Screens(door);
  ASSERT_TRUE(door.WaitForCaller("Press A Key")) << Screens(door);
  if (c.signal != 0) door.Signal(c.signal);
  if (*c.sysopKeys != 0) door.TypeSysop(c.sysopKeys);
  if (*c.shown != 0) EXPECT_TRUE(door.WaitForCaller(c.shown, 20000)) << Screens(door);
  EXPECT_EQ(door.WaitExit(20000), 0) << Screens(door);
  const std::string table = ReadFile(door.dir() + "/TESSIV.HI");
  ASSERT_EQ(table.size(), static_cast<size_t>(kRecordSize * kSlots)) << Screens(door);
  EXPECT_EQ(table.substr(0, 11), std::string(1, static_cast<char>(std::string(kAlias).size())) + kAlias);
  EXPECT_LE(table[kTriesOffset], 5) << "the solver needs at most five tries";
  EXPECT_EQ(door.callerBytes().find(kRanked), std::string::npos) << "the call ended before the announcement";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndAtTheWin,
    ::testing::Values(
        // 600 s at sixty times the speed: the time is up ten seconds into the call.
        WinEnd{"TimeUp", {"TESSIV_CLOCK_SPEED=60", "TESSIV_IDLE=0"}, WithLine(MakeDoorSys(true, kAlias), 18, "600"), 0, "",
               "Your time for this call is up."},
        // Two idle minutes at thirty times the speed: a warning, then the end.
        WinEnd{"IdleEnd", {"TESSIV_CLOCK_SPEED=30", "TESSIV_IDLE=120"}, "", 0, "", "Now Returning You To"},
        WinEnd{"SysopHangsUp", {}, "", 0, "\x1bh", "The sysop has ended the call."},
        WinEnd{"Sighup", {}, "", SIGHUP, "", ""},
        WinEnd{"Sigterm", {}, "", SIGTERM, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a table that is no regular file -----------------------------------------------------

TEST(TableFile, AFifoEndsTheDoorWithTheReadErrorAtOnce) {
  DoorOptions options = RemoteCall();
  options.prepare = [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/TESSIV.HI").c_str(), 0644), 0); };
  DoorProcess door(options);
  EXPECT_EQ(door.WaitExit(kStartMs), 5) << Screens(door);
  EXPECT_NE(Screens(door).find("Runtime error 5 at LoadScores."), std::string::npos) << Screens(door);
}

// --- what stands at the lock's name or the table's -------------------------------------

// Planted by someone who may write the door folder: none of them may freeze a winner's
// door or make it write a file of the planter's choosing, and the win is still entered.
struct PlantedCase {
  const char* name;
  bool fifo;  // at TESSIV.HI.LCK; else a link to VICTIM, which does not exist
};

class Planted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(Planted, AWinIsEnteredAndNothingIsFollowed) {
  const PlantedCase& c = GetParam();
  DoorOptions options = RemoteCall();
  options.prepare = [&](const std::string& dir) {
    std::ofstream(dir + "/TESSIV.HI", std::ios::binary) << EmptyTable();
    const std::string path = dir + "/TESSIV.HI.LCK";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink((dir + "/VICTIM").c_str(), path.c_str()), 0);
    }
  };
  DoorProcess door(options);
  ASSERT_TRUE(PlayToTheEntry(door)) << Screens(door);
  ASSERT_TRUE(door.WaitForCaller(kRanked)) << Screens(door);
  struct stat table {};
  ASSERT_EQ(lstat((door.dir() + "/TESSIV.HI").c_str(), &table), 0);
  EXPECT_TRUE(S_ISREG(table.st_mode));
  EXPECT_EQ(ReadFile(door.dir() + "/TESSIV.HI").substr(1, 10), kAlias);
  EXPECT_FALSE(fs::exists(door.dir() + "/VICTIM")) << "the link's target was made";
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller("Play Again? [Y/n]")) << Screens(door);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << Screens(door);
}

INSTANTIATE_TEST_SUITE_P(Plants, Planted,
                         ::testing::Values(PlantedCase{"FifoLock", true}, PlantedCase{"LinkedLock", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A BBS user who may write TESSIV.HI but not the folder has it written in place; a link
// there is not written through (the win then cannot be entered, and says so).
TEST(Planted, ATableWrittenInPlaceFollowsNoLink) {
  DoorOptions options = RemoteCall();
  options.runAsUser = kOtherUser;
  options.prepare = [](const std::string& dir) {
    const std::string victim = dir + "/VICTIM";
    std::ofstream(victim, std::ios::binary) << EmptyTable();
    ASSERT_EQ(chown(victim.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/TESSIV.HI").c_str()), 0);
    chmod(dir.c_str(), 0755);
  };
  DoorProcess door(options);
  ASSERT_TRUE(PlayToTheEntry(door)) << Screens(door);
  EXPECT_EQ(door.WaitExit(kExitMs), 5) << Screens(door);
  EXPECT_NE(Screens(door).find("Runtime error 5 at SaveScores."), std::string::npos) << Screens(door);
  EXPECT_EQ(ReadFile(door.dir() + "/VICTIM"), EmptyTable()) << "written through the link";
}

}  // namespace
