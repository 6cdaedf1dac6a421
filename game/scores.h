#pragma once
// The top-ten table of winners, TESSIV.HI.
#include <cstdint>

constexpr int kScoreSlots = 10;
constexpr int kScoreNameMax = 80;
constexpr uint8_t kEmptySlotTries = 255;
// A slot holds a win when its tries are 1 to this; any other count is an empty slot.
constexpr uint8_t kMaxListedTries = 10;
constexpr const char* kScoreFile = "TESSIV.HI";

#pragma pack(push, 1)
struct ScoreEntry {
  uint8_t nameLength;
  char name[kScoreNameMax];
  uint8_t tries;
  uint16_t reserved;  // little-endian on every host we build for
};
#pragma pack(pop)
static_assert(sizeof(ScoreEntry) == 84);

struct ScoreTable {
  ScoreEntry slot[kScoreSlots + 1];  // [1..10]
};

void LoadScores();
void SaveScores();
// Enters the win (SaveWin) and, when it made the table, announces it (AnnounceRanked).
void EnterScore(uint8_t n);
void ShowScores();

// The table as TESSIV.HI holds it, read or written whole; the DOS error number, 0 when
// done. A missing file reads as an empty table. LoadScores and SaveScores end the program
// on an error; the sysop's score tool reports it instead.
int ReadScoreFile(ScoreTable& table);
int WriteScoreFile(const ScoreTable& table);
void EmptyScoreTable(ScoreTable& table);

// A win of n - 1 tries (n as EnterScore takes it) entered into the table and TESSIV.HI,
// under the lock that every node takes; true when it made the table. From the moment it
// is known to make the table until it is written, an end of the call (a hang-up, a signal,
// a limit) enters it on the way out, waiting a few seconds at most for another node's
// lock; a win lost then is reported with its alias and tries.
bool SaveWin(uint8_t n);
// At start: a door the BBS's user may not write the table for warns the sysop (naming the
// user, the file and the fix) instead of failing at the first win. A table nobody may
// write was frozen on purpose: no warning.
void CheckScoresWritable();
// "You've Ranked In The Top 10!", one key, erased.
void AnnounceRanked();

ScoreTable& Scores();
// Start-up: every slot empty, in memory only, and the exit handler that enters a win the
// call ended before it was written. Tests call it before each case.
void ScoresStartup();
