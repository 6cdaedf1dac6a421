#pragma once
// The code-breaking game, and the sysop's chat during play.
#include <cstdint>

constexpr int kPegs = 4;
constexpr int kRows = 10;
constexpr int16_t kEmptyHole = 8;  // dark grey: a peg hole with no peg

// One row of the board as entered: bytes 1-4 the letters (NUL: not entered), byte 5 the
// black count and byte 6 the white count as decimal digits. Byte 0 is unused.
using GuessRow = uint8_t[7];

struct CodeGame {
  int16_t secretCode[kPegs + 1];  // console colours, [1..4]
  int16_t guess[kPegs + 1];       // [1..4]
  int16_t black;
  int16_t white;
  bool won;
  uint8_t row;
  GuessRow guessBoard[kRows + 1];  // [1..10]
};

// Set by PlayGame when the player answers N to the play-again question.
extern bool quitFlag;

void PlayGame();
void MakeSecretCode();
void ScoreGuess();

// The game's state, for tests.
CodeGame& CodeGameState();
// Start-up: an empty board and no code. Tests call it before each case.
void CodeGameStartup();
