// The top-ten table: the insertion rule, the file byte for byte, the high-score screen,
// a broken file, and several nodes entering wins into one file at once.
#include "game/scores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "platform/pc.h"
#include "tests/game/game_fixture.h"
#include "tests/support/memory_line.h"
#include "tests/support/other_process.h"

namespace {

// The tests' readable form of a table slot, so that expected tables can be written as literals.
// SetTable turns it into the stored form and TableNow turns it back.
struct Entry {
  std::string name;
  int tries;  // 0: an empty slot
  uint16_t reserved;
};

// Builds the table in memory only; a test that needs it on disk calls SaveScores afterwards. Slots
// count from 1, so entries[0] goes to slot 1. Slots past the end of the list keep what
// ScoresStartup left there. Nothing is cut here: a list has at most kScoreSlots entries, and a
// name must fit the slot.
void SetTable(const std::vector<Entry>& entries) {
  ScoresStartup();
  for (size_t i = 0; i < entries.size(); ++i) {
    ScoreEntry& slot = Scores().slot[i + 1];
    slot.nameLength = static_cast<uint8_t>(entries[i].name.size());
    std::memcpy(slot.name, entries[i].name.data(), entries[i].name.size());
    slot.tries = entries[i].tries == 0 ? kEmptySlotTries : static_cast<uint8_t>(entries[i].tries);
    slot.reserved = entries[i].reserved;
  }
}

std::vector<Entry> TableNow() {
  std::vector<Entry> out;
  for (int i = 1; i <= kScoreSlots; ++i) {
    const ScoreEntry& slot = Scores().slot[i];
    const bool empty = slot.tries == kEmptySlotTries;
    // An empty slot reads back with no name and 0 tries, whatever name bytes it still holds, but
    // its reserved word is kept, so a comparison also sees how empty slots moved.
    out.push_back({empty ? "" : std::string(slot.name, slot.nameLength), empty ? 0 : slot.tries, slot.reserved});
  }
  return out;
}

// Tables are compared as text so that a failure prints both of them whole. A win {"Win", 6, 0}
// becomes "Win:6:0 " and an empty slot ":0:0 ".
std::string Describe(const std::vector<Entry>& table) {
  std::string s;
  for (const Entry& e : table) s += e.name + ":" + std::to_string(e.tries) + ":" + std::to_string(e.reserved) + " ";
  return s;
}

bool operator==(const Entry& a, const Entry& b) {
  return a.name == b.name && a.tries == b.tries && a.reserved == b.reserved;
}

// Ten entries e1..e10 with the given tries (0: empty), each with its own reserved word.
std::vector<Entry> Named(const std::vector<int>& tries) {
  std::vector<Entry> out;
  for (size_t i = 0; i < tries.size(); ++i) {
    // Name and word both carry the slot's number, so a moved entry can be traced: index 3 gives
    // "e4" and 0x404. Empty slots get their word too.
    out.push_back({tries[i] == 0 ? "" : "e" + std::to_string(i + 1), tries[i], static_cast<uint16_t>(0x101 * (i + 1))});
  }
  return out;
}

class ScoresTest : public GameFixture {};

// An insertion moves the lower entries down with their reserved words, while the new entry keeps
// the word its slot already held. In the tie case Win lands in slot 4 with 0x404, e4 takes its own
// 0x404 to slot 5, and e10 drops off the end.
TEST_F(ScoresTest, EnterScoreInsertsBelowEqualEntries) {
  const std::string longAlias(100, 'A');
  const std::string cutAlias(80, 'A');
  const struct {
    const char* what;
    bool fileBefore;
    std::vector<Entry> before;
    std::string alias;
    int tries;
    std::vector<Entry> after;  // empty: unchanged
    bool announced;
  } cases[] = {
      {"empty table, no file", false, {}, "Win", 6,
       {{"Win", 6, 0}, {}, {}, {}, {}, {}, {}, {}, {}, {}}, true},
      {"a tie goes below", true, Named({1, 2, 4, 6, 7, 8, 8, 9, 9, 10}), "Win", 4,
       {{"e1", 1, 0x101}, {"e2", 2, 0x202}, {"e3", 4, 0x303}, {"Win", 4, 0x404}, {"e4", 6, 0x404},
        {"e5", 7, 0x505}, {"e6", 8, 0x606}, {"e7", 8, 0x707}, {"e8", 9, 0x808}, {"e9", 9, 0x909}},
       true},
      {"a full table of better or equal entries", true, Named({1, 2, 3, 4, 5, 6, 7, 8, 9, 9}), "Win", 9, {}, false},
      {"the first empty slot after worse entries", true, Named({1, 2, 3, 0, 0, 0, 0, 0, 0, 0}), "Win", 9,
       {{"e1", 1, 0x101}, {"e2", 2, 0x202}, {"e3", 3, 0x303}, {"Win", 9, 0x404}, {"", 0, 0x404},
        {"", 0, 0x505}, {"", 0, 0x606}, {"", 0, 0x707}, {"", 0, 0x808}, {"", 0, 0x909}},
       true},
      {"an alias cut to 80", false, {}, longAlias, 3,
       {{cutAlias, 3, 0}, {}, {}, {}, {}, {}, {}, {}, {}, {}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file left by the case before would be loaded by EnterScore and spoil the cases that start
    // without one.
    std::filesystem::remove("TESSIV.HI");
    ConStartup();
    KeyboardReset();
    SetTable(c.before);
    if (c.fileBefore) SaveScores();
    const std::string fileBefore = ReadBytes("TESSIV.HI");
    ScoresStartup();  // EnterScore must read the file again
    dropInfo.alias = Text(std::string_view(c.alias));
    PushKeys(" ");
    // The argument is one more than the tries that get stored: a win in 4 tries is entered as 5.
    EnterScore(static_cast<uint8_t>(c.tries + 1));

    std::vector<Entry> want = c.after.empty() ? c.before : c.after;
    want.resize(kScoreSlots);
    if (c.after.empty()) {
      EXPECT_EQ(ReadBytes("TESSIV.HI"), fileBefore) << "the file is not touched";
    } else {
      EXPECT_EQ(Describe(TableNow()), Describe(want));
      // The first comparison saw the table in memory; starting over and loading makes the second
      // one see what reached the disk.
      ScoresStartup();
      LoadScores();
      EXPECT_EQ(Describe(TableNow()), Describe(want)) << "as saved";
    }
    EXPECT_EQ(ConBellCount(), c.announced ? 1 : 0);
    // One key was pushed, so a key still waiting shows that no announcement took it.
    EXPECT_EQ(DrainKeys(), c.announced ? 0 : 1) << "the announcement waits for one key";
    if (c.announced) {
      EXPECT_EQ(ScreenText(31, 22, 41), std::string(41, ' ')) << "the announcement is erased";
    }
  }
}

TEST_F(ScoresTest, TheFileMatchesTheGoldenBytes) {
  const struct {
    const char* alias;
    int tries;
  } wins[] = {{"Alice", 5}, {"Bob", 3}, {"Carol", 5}, {"Dave", 10}, {"Eve", 1}, {"Judy", 2}};
  for (const auto& w : wins) {
    KeyboardReset();
    PushKeys(" ");
    dropInfo.alias = w.alias;
    EnterScore(static_cast<uint8_t>(w.tries + 1));
  }
  // Ties with Eve at one try and so goes below her, and its 90 letters are cut to 80. The table
  // then runs Eve, the Z name, Judy, Bob, Alice, Carol, Dave, with three slots empty.
  dropInfo.alias = Text(std::string_view(std::string(90, 'Z')));
  PushKeys(" ");
  EnterScore(2);
  const std::string golden = ReadBytes(std::string(TESSIV_SOURCE_DIR) + "/tests/game/golden/TESSIV.HI");
  // Ten slots of 84 bytes: the name count, 80 name bytes, the tries and the two-byte reserved
  // word. The comparison below also covers the unused name bytes and the empty slots.
  ASSERT_EQ(golden.size(), 840u);
  EXPECT_EQ(ReadBytes("TESSIV.HI"), golden);
}

TEST_F(ScoresTest, AMissingFileStartsEmptyAndWritesNothing) {
  // Entries are put in memory first, so the checks fail if LoadScores merely leaves the table as
  // it was.
  SetTable(Named({1, 2, 3}));
  LoadScores();
  for (int i = 1; i <= kScoreSlots; ++i) {
    EXPECT_EQ(Scores().slot[i].tries, kEmptySlotTries);
    EXPECT_EQ(Scores().slot[i].nameLength, 0);
    EXPECT_EQ(Scores().slot[i].reserved, 0);
  }
  EXPECT_FALSE(std::filesystem::exists("TESSIV.HI"));
}

TEST_F(ScoresTest, ANameCountAbove80IsReadAs80) {
  std::string file(840, '\0');
  // The tries byte follows the count and the 80 name bytes, at offset 81 of its slot; for the
  // second slot that is 84 + 81 = 165.
  for (int i = 0; i < 10; ++i) file[i * 84 + 81] = static_cast<char>(kEmptySlotTries);
  file[0] = static_cast<char>(200);
  std::fill(file.begin() + 1, file.begin() + 81, 'N');
  file[81] = 4;
  WriteBytes("TESSIV.HI", file);
  LoadScores();
  EXPECT_EQ(Scores().slot[1].nameLength, 80);
  EXPECT_EQ(Scores().slot[1].tries, 4);
}

TEST_F(ScoresTest, ShowScoresListsOnlyRealEntriesFromTheFramesRow) {
  WriteScreen("TESSIVH.ANS", "\x1b[2J\x1b[6;1H");  // the frame leaves the cursor on row 6
  const std::string longName(50, 'L');
  SetTable({{"First", 1, 0}, {"Zero", 0, 0}, {"Third", 3, 0}, {longName, 10, 0}, {"Eleven", 11, 0}});
  // Written straight into the slot, because SetTable would store a 0 as kEmptySlotTries and the
  // damaged value would not be tested.
  Scores().slot[2].tries = 0;  // a damaged slot: not a real entry
  SaveScores();
  ScoresStartup();
  PushKeys(" ");
  ShowScores();

  EXPECT_EQ(DrainKeys(), 0);
  EXPECT_EQ(ScreenText(17, 6, 5), "First");
  EXPECT_EQ(ScreenText(59, 6, 2), "1 ");
  // A slot that is not listed still takes up its row: slot n belongs on row 5 + n, so Third stays
  // on row 8. Eleven, in slot 5, would be on row 10, which must be blank because its 11 tries are
  // out of range too.
  EXPECT_EQ(ScreenText(1, 7, 80), std::string(80, ' ')) << "tries 0 is not listed";
  EXPECT_EQ(ScreenText(17, 8, 5), "Third");
  EXPECT_EQ(ScreenText(59, 8, 1), "3");
  // Names start in column 17 and tries in column 59, which leaves 42 cells: 41 letters and a
  // space.
  EXPECT_EQ(ScreenText(17, 9, 42), longName.substr(0, 41) + " ") << "a long name ends before the tries";
  EXPECT_EQ(ScreenText(59, 9, 7), "10     ");
  for (int row = 10; row <= 15; ++row) EXPECT_EQ(ScreenText(1, row, 80), std::string(80, ' ')) << row;
  EXPECT_EQ(ScreenText(33, 23, 13), "Press Any Key");
  EXPECT_EQ(ConCellAt(17, 6).attr, kBlankAttr);
}

TEST_F(ScoresTest, AShortFileEndsTheProgramWithTheErrorReport) {
  WriteBytes("TESSIV.HI", std::string(839, '\0'));
  // The fixture makes a halt throw; here it has to end the child process that EXPECT_EXIT runs, so
  // that there is an exit code to check.
  RuntimeThrowOnHalt(false);
  EXPECT_EXIT(LoadScores(), ::testing::ExitedWithCode(100), "Runtime error 100 at LoadScores\\.");
}

// Names with control bytes are shown with question marks, on the console and on the caller's line
// alike, while the file keeps the original bytes.
TEST_F(ScoresTest, ControlBytesInNamesReachNeitherScreenAndStayInTheFile) {
  MemoryLine line;
  MachineWireCom(1, &line);
  uint16_t result = kComBadPort;
  ComOpen(1, result);
  ASSERT_EQ(result, kComOpened);
  dropInfo.localMode = false;
  const struct {
    std::string name;
    std::string shown;
  } names[] = {
      {"\x1b[2J", "?[2J"},
      {"\x1b]52;c;SGVsbG8=\x07", "?]52;c;SGVsbG8=?"},
      {"\x1b]0;owned\x1b\\", "?]0;owned?\\"},
      {"A\rB\nC\bD\x7f", "A?B?C?D?"},
  };
  // The frame is the door's own: its escape sequences go out as they are.
  WriteScreen("TESSIVH.ANS", "\x1b[2J\x1b[6;1H");
  std::vector<Entry> table;
  for (const auto& n : names) table.push_back({n.name, 3, 0});
  SetTable(table);
  SaveScores();
  dropInfo.alias = Text(std::string_view("\x1b[5n Eve"));  // asks the caller's terminal to answer
  PushKeys(" ");
  // One try puts this name in slot 1, above the four entries with 3 tries, so it is shown on row 6
  // and the others on rows 7 to 10.
  EnterScore(2);
  const std::string file = ReadBytes("TESSIV.HI");
  // Offset 0 holds the name count, so the name begins at offset 1.
  EXPECT_EQ(file.substr(1, 8), "\x1b[5n Eve") << "the file keeps the name's bytes";

  while (!ComTxEmpty()) CpuRelax();
  // Throws away what the announcement sent, so that the next TakeSent is about the score screen.
  line.TakeSent();
  PushKeys(" ");
  ShowScores();
  while (!ComTxEmpty()) CpuRelax();
  // From the frame on: the announcement's last erasure may come just before it.
  const std::string all = line.TakeSent();
  // If the frame's clear is missing, find returns npos; the min turns that into an empty string,
  // and the checks below fail instead of substr throwing.
  const std::string sent = all.substr(std::min(all.find("\x1b[2J"), all.size()));
  EXPECT_EQ(ScreenText(17, 6, 8), "?[5n Eve");
  EXPECT_NE(sent.find("?[5n Eve"), std::string::npos);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i].shown);
    EXPECT_EQ(ScreenText(17, static_cast<int>(7 + i), static_cast<int>(names[i].shown.size())), names[i].shown);
    EXPECT_NE(sent.find(names[i].shown), std::string::npos);
  }
  // A bare escape byte can't be searched for, since the frame sends its own; these are sequences
  // and bytes that only the names contain.
  for (const char* raw : {"\x1b]", "\x1b[5n", "\x1b\\", "\x07", "\r", "\n", "\b", "\x7f"}) {
    EXPECT_EQ(sent.find(raw), std::string::npos) << "the caller received a name's control bytes";
  }
  // The search starts at 1 to skip the frame's own clear at position 0.
  EXPECT_EQ(sent.find("\x1b[2J", 1), std::string::npos) << "only the frame clears the screen";
  EXPECT_EQ(ReadBytes("TESSIV.HI"), file);
  ComClose();
  // The machine was given a pointer to the local line, so it is unwired before the line goes out
  // of scope.
  MachineWireCom(1, nullptr);
}

TEST_F(ScoresTest, AWinThatDoesNotMakeTheTableNeedsNoLock) {
  // Nine tries only tie with the last entry, and a tie goes below it, which is off the table.
  // EnterScore must therefore return while the other process still holds the lock.
  SetTable(Named({1, 2, 3, 4, 5, 6, 7, 8, 9, 9}));
  SaveScores();
  const std::string before = ReadBytes("TESSIV.HI");
  ScoresStartup();
  LockHolder other("TESSIV.HI.LCK");  // another node, in the middle of its save
  ASSERT_TRUE(other.held());
  HangGuard guard;
  PushKeys(" ");
  EnterScore(10);  // nine tries
  EXPECT_EQ(ReadBytes("TESSIV.HI"), before);
  EXPECT_EQ(DrainKeys(), 1) << "no announcement";
}

[[noreturn]] void LoadWithAGuard() {
  HangGuard guard;
  RuntimeThrowOnHalt(false);
  LoadScores();
  // Reached only if LoadScores returns; exit code 0 then fails the test, which expects
  // kDosAccessDenied.
  std::fputs("loaded\n", stderr);
  _exit(0);
}

TEST_F(ScoresTest, AFifoForTheFileIsAnErrorNotAWait) {
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // here.
  ASSERT_EQ(mkfifo("TESSIV.HI", 0644), 0);
  EXPECT_EXIT(LoadWithAGuard(), ::testing::ExitedWithCode(kDosAccessDenied), "Runtime error 5 at LoadScores\\.");
}

// Tries of the win w of node p: ten wins, spread over the nodes and the run, have 1 or 2
// tries; every other win has 3 or more, so the ten best are known whatever the timing.
int TriesFor(int node, int win) {
  // Nodes 0 to 4 get one try at wins 5, 14, 23, 32 and 41. The next line gives nodes 3 to 7 two
  // tries at wins 33, 29, 25, 21 and 17. No win meets both conditions, so there are five of each.
  if (win == 5 + 9 * node && node < 5) return 1;
  if (win == 45 - 4 * node && node >= 3) return 2;
  // The remainder is 0 to 7, so these wins have 3 to 10 tries.
  return 3 + (node + win) % 8;
}

[[noreturn]] void EnterWins(int node, int wins) {
  for (int w = 0; w < wins; ++w) {
    // A win that misses the table leaves its key unread; without the reset, such keys would pile
    // up over the run.
    KeyboardReset();
    PushKeys(" ");
    const std::string alias = "node" + std::to_string(node) + "-win" + std::to_string(w);
    dropInfo.alias = Text(std::string_view(alias));
    EnterScore(static_cast<uint8_t>(TriesFor(node, w) + 1));
  }
  // Ends the forked child without returning into the test, where its TearDown would delete the
  // directory the other nodes are using.
  _exit(0);
}

TEST_F(ScoresTest, NodesEnteringAtOnceKeepTheTenBest) {
  // TriesFor depends on both numbers: its two-try wins reach up to node 7 and its one-try wins up
  // to win 41. With fewer nodes or too few wins the ten best would change.
  constexpr int kNodes = 8;
  constexpr int kWins = 50;
  dropInfo.ansiEnabled = false;
  // Set before the fork so that the children inherit it: a runtime error then ends the child with
  // its code, which the parent reads from waitpid.
  RuntimeThrowOnHalt(false);
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) EnterWins(node, kWins);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  ASSERT_EQ(ReadBytes("TESSIV.HI").size(), 840u);
  LoadScores();
  std::set<std::string> names;
  for (int i = 1; i <= kScoreSlots; ++i) {
    const ScoreEntry& slot = Scores().slot[i];
    const std::string name(slot.name, slot.nameLength);
    int node = -1, win = -1;
    // Both numbers must be readable from the name, which lets the tries be worked out again and
    // compared with the slot.
    ASSERT_EQ(std::sscanf(name.c_str(), "node%d-win%d", &node, &win), 2) << name;
    EXPECT_EQ(slot.tries, TriesFor(node, win)) << name;
    EXPECT_EQ(slot.tries, i <= 5 ? 1 : 2) << "slot " << i << " " << name;
    names.insert(name);
  }
  // The set drops repeats, so ten names from ten slots means that no win was stored twice.
  EXPECT_EQ(names.size(), 10u) << "each win entered once";
}

}  // namespace
