#pragma once
// The console's whole visible state (every cell, the cursor, the window, the attribute and
// the mode), to hold the result of one way of writing against another's.
#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/console.h"

struct ConsoleSnapshot {
  std::vector<uint16_t> cells;  // glyph in the low byte, attribute in the high
  int col;
  int row;
  ConsoleWindow window;
  uint8_t attr;
  int mode;

  bool operator==(const ConsoleSnapshot& o) const {
    return cells == o.cells && col == o.col && row == o.row && window.left == o.window.left &&
           window.top == o.window.top && window.right == o.window.right && window.bottom == o.window.bottom &&
           attr == o.attr && mode == o.mode;
  }
};

inline ConsoleSnapshot TakeConsoleSnapshot() {
  ConsoleSnapshot s{{}, ConCursorColumn(), ConCursorRow(), ConGetWindow(), ConGetAttr(), ConMode()};
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kMaxColumns; ++col) {
      const ConsoleCell c = ConCellAt(col, row);
      s.cells.push_back(static_cast<uint16_t>(c.ch | c.attr << 8));
    }
  }
  return s;
}

// The cursor, attribute and glyphs row by row, for a failure's message.
inline void PrintTo(const ConsoleSnapshot& s, std::ostream* os) {
  *os << "cursor " << s.col << "," << s.row << " attr " << int{s.attr};
  for (size_t i = 0; i < s.cells.size(); ++i) {
    if (i % kMaxColumns == 0) *os << "\n";
    *os << static_cast<char>(s.cells[i] & 0xFF);
  }
}
