#pragma once
// The top-ten table of winners, TESSIV.HI.
#include <cstdint>

constexpr int kScoreSlots = 10;
constexpr int kScoreNameMax = 80;
constexpr uint8_t kEmptySlotTries = 255;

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
void EnterScore(uint8_t n);
void ShowScores();

ScoreTable& Scores();
// Start-up: every slot empty, in memory only. Tests call it before each case.
void ScoresStartup();
