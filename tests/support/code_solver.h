#pragma once
// A code-breaker for tests: Knuth's minimax strategy for four pegs of six colours, which
// always finds the code within five guesses.
#include <array>
#include <vector>

using Code = std::array<int, 4>;  // colour indices 0-5

struct Score {
  int black;
  int white;
  friend bool operator==(const Score&, const Score&) = default;
};

Score ScoreCodes(const Code& secret, const Code& guess);

class CodeSolver {
 public:
  CodeSolver();
  Code NextGuess() const;
  // Keeps only the codes that would have given this score to the guess.
  void Learn(const Code& guess, Score score);
  // A code that the answers so far rule out (for playing to lose); false if none is left.
  bool ImpossibleCode(Code* out) const;

 private:
  std::vector<Code> all_;
  std::vector<Code> possible_;
  bool first_ = true;
};
