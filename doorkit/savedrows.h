#pragma once
// Rows of the screen kept while something is drawn over them (a warning, the sysop's chat,
// the sysop's help row) and painted back afterwards. The console is the mirror of the
// caller's screen, so what it showed is what the caller saw.
#include <cstdint>

#include "platform/console.h"
#include "platform/text.h"

// Where the next output goes: the cursor (window-relative), the attribute, the page's
// line count.
struct CursorState {
  int16_t column;
  int16_t row;
  uint8_t attr;
  uint8_t lineCounter;
};

struct SavedRows {
  int16_t first;  // absolute rows, from 1
  int16_t last;
  ConsoleCell cells[kScreenRows][kMaxColumns];
  CursorState cursor;
};

CursorState SaveCursor();
// Puts the cursor and the colour back on both sides (the caller's only with ANSI), and the
// line count.
void RestoreCursor(const CursorState& cursor);

// Keeps rows first-last of the console and the cursor state.
void SaveRows(SavedRows& saved, int16_t first, int16_t last);
// Paints the rows back on both sides (the caller's side only with ANSI); the cursor is left
// where the painting ends. Characters below 32 and 127 go to the caller as blanks: they
// were glyphs on the console, never controls on his screen.
void PaintRows(const SavedRows& saved);
// PaintRows, then the saved cursor state back.
void RestoreRows(const SavedRows& saved);
// The rows on the console alone (the status row, which the caller never sees). The cursor
// stays where the program has it: it may have moved since the rows were saved.
void RestoreRowsLocally(const SavedRows& saved);

// Text put straight into the console's cells from col on row, in attr, cut at the screen's
// edge: nothing wraps or scrolls and the cursor stays.
void PutLocalText(int16_t col, int16_t row, uint8_t attr, const Text& text);
// True when the console's row shows text from col on.
bool LocalRowShows(int16_t col, int16_t row, const Text& text);
