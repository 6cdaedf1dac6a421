#include "tests/support/code_solver.h"

#include <algorithm>
#include <cstdint>

Score ScoreCodes(const Code& secret, const Code& guess) {
  int black = 0;
  int secretCount[6] = {};
  int guessCount[6] = {};
  for (int i = 0; i < 4; ++i) {
    if (secret[i] == guess[i]) {
      ++black;
    } else {
      ++secretCount[secret[i]];
      ++guessCount[guess[i]];
    }
  }
  int white = 0;
  for (int c = 0; c < 6; ++c) white += std::min(secretCount[c], guessCount[c]);
  return {black, white};
}

CodeSolver::CodeSolver() {
  for (int n = 0; n < 1296; ++n) all_.push_back({n / 216, n / 36 % 6, n / 6 % 6, n % 6});
  possible_ = all_;
}

Code CodeSolver::NextGuess() const {
  if (first_) return {0, 0, 1, 1};
  if (possible_.size() == 1) return possible_.front();
  Code best{};
  size_t bestWorst = SIZE_MAX;
  bool bestPossible = false;
  for (const Code& guess : all_) {
    size_t partition[5][5] = {};
    for (const Code& code : possible_) {
      Score s = ScoreCodes(code, guess);
      ++partition[s.black][s.white];
    }
    size_t worst = 0;
    for (auto& row : partition) worst = std::max(worst, *std::max_element(row, row + 5));
    bool isPossible = std::find(possible_.begin(), possible_.end(), guess) != possible_.end();
    if (worst < bestWorst || (worst == bestWorst && isPossible && !bestPossible)) {
      best = guess;
      bestWorst = worst;
      bestPossible = isPossible;
    }
  }
  return best;
}

void CodeSolver::Learn(const Code& guess, Score score) {
  first_ = false;
  std::erase_if(possible_, [&](const Code& code) { return !(ScoreCodes(code, guess) == score); });
}

bool CodeSolver::ImpossibleCode(Code* out) const {
  for (const Code& code : all_) {
    if (std::find(possible_.begin(), possible_.end(), code) == possible_.end()) {
      *out = code;
      return true;
    }
  }
  return false;
}
