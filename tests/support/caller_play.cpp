#include "tests/support/caller_play.h"

#include <string>

#include "tests/support/code_solver.h"

namespace {

constexpr char kLetters[] = "YBRGWM";
constexpr char32_t kMarker = U'\u258C';
// The board: the row being entered is shown at this cell; the markers of guess r are on
// screen row 2r+1, black in columns 20-23 and white in 25-28.
constexpr int kRowNumberColumn = 63;
constexpr int kRowNumberRow = 7;
constexpr int kFirstBlackColumn = 20;
constexpr int kFirstWhiteColumn = 25;
constexpr const char* kWon = "Congratulations!  You Guessed It!  Press A Key";

bool RowNumberShows(VtScreen& screen, int row) {
  const std::string digits = std::to_string(row);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (screen.At(kRowNumberColumn + static_cast<int>(i), kRowNumberRow).ch != static_cast<char32_t>(digits[i])) {
      return false;
    }
  }
  return true;
}

int Markers(VtScreen& screen, int firstColumn, int y) {
  int count = 0;
  for (int col = firstColumn; col < firstColumn + 4; ++col) count += screen.At(col, y).ch == kMarker;
  return count;
}

}  // namespace

bool WinTheGame(VtScreen& screen, const TypeKeys& type, const WaitUntil& waitUntil, int stepMs) {
  CodeSolver solver;
  for (int row = 1; row <= 10; ++row) {
    const Code guess = solver.NextGuess();
    std::string keys;
    for (int c : guess) keys += kLetters[c];
    type(keys);
    const bool answered =
        waitUntil([&] { return RowNumberShows(screen, row + 1) || screen.Contains(kWon); }, stepMs);
    if (!answered) return false;
    const int y = 2 * row + 1;
    const Score score{Markers(screen, kFirstBlackColumn, y), Markers(screen, kFirstWhiteColumn, y)};
    if (score.black == 4) return waitUntil([&] { return screen.Contains(kWon); }, stepMs);
    solver.Learn(guess, score);
  }
  return false;
}

bool WinTheGame(DoorProcess& door, int stepMs) {
  return WinTheGame(
      door.caller(), [&door](const std::string& keys) { door.TypeCaller(keys); },
      [&door](const std::function<bool()>& pred, int ms) { return door.WaitFor(pred, ms); }, stepMs);
}
