#pragma once
// The local PC text console: an in-memory grid of (character, attribute) cells, 80x25
// or 40x25, with a window, a cursor, a current attribute and a text mode. Window
// corners are absolute cells counted from 1; the cursor is relative to the window's
// top-left cell, counted from 1. The host view draws the grid on a terminal.
#include <cstdint>
#include <span>

#include "platform/text.h"

// The attribute byte: bits 0-2 foreground, bit 3 bright, bits 4-6 background, bit 7 blink.
constexpr uint8_t kAttrForegroundMask = 0x07;
constexpr uint8_t kAttrBright = 0x08;
constexpr uint8_t kAttrBackgroundMask = 0x70;
constexpr int kAttrBackgroundShift = 4;
constexpr uint8_t kAttrBlink = 0x80;
constexpr uint8_t kAttrNormal = 0x07;  // light grey on black

// Console colour numbers. A foreground of kBlinkOffset or more blinks.
enum ConsoleColor : uint8_t {
  kBlack = 0, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGray,
  kDarkGray, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite,
};
constexpr int kBlinkOffset = 16;

// Text modes as the BIOS numbers them.
enum TextModeNumber : uint8_t { kMode40Mono = 0, kMode40Color = 1, kMode80Mono = 2, kMode80Color = 3 };

constexpr int kScreenRows = 25;
constexpr int kMaxColumns = 80;

struct ConsoleWindow {
  uint8_t left, top, right, bottom;  // absolute, from 1, inclusive
};

struct ConsoleCell {
  uint8_t ch;
  uint8_t attr;
};

// Start-up step: mode 3 (80x25 colour), whole-screen window, attribute 7, every cell a
// blank in attribute 7, cursor at 1,1. Tests call it to start from a known console.
void ConStartup();

// Teletype output at the cursor in the current attribute: CR to the window's left column,
// LF one row down (scrolling the window at its bottom), BS one column left without erasing
// and not past the left edge, BEL sounds the bell; every other byte is shown as its glyph.
// Writing past the window's right edge wraps to the next row.
void ConWriteChar(uint8_t ch);
// Every byte shown as its glyph, control bytes too, as ConWriteChar shows a glyph: the run
// wraps at the window's right edge and scrolls it at the bottom; one change for the run.
void ConWriteRun(std::span<const uint8_t> glyphs);
void ConWrite(const Text& text);
void ConWriteLn(const Text& text);  // the text, then CR LF

// Messages that go to the local console only at start or end (usage, file not found,
// drop-file errors, the runtime error report): written like ConWrite, and also kept for
// the door's log, which gets them at the end (and standard error with it, unless that is
// the caller's line), so that a sysop finds them in the log or the BBS's own.
void ConNotice(const Text& text);
void ConNoticeLn(const Text& text);

int ConWhereX();  // window-relative column, from 1
int ConWhereY();  // window-relative row, from 1
void ConGotoXY(int x, int y);  // outside the window: ignored

ConsoleWindow ConGetWindow();
// Puts saved corners back; the cursor does not move.
void ConRestoreWindow(ConsoleWindow window);
// Sets the window (absolute corners); the cursor goes to its top-left cell. Corners
// outside the screen or crossed are ignored.
void ConSetWindow(int left, int top, int right, int bottom);

void ConClrScr();   // the window, in the current attribute; cursor to its top-left cell
void ConClrEol();   // cursor to the window's right edge on the cursor row; cursor stays
void ConInsLine();  // blank row at the cursor row inside the window; the last row is lost
void ConDelLine();  // delete the cursor row; the rows below move up; the last row is blank

void ConTextColor(int foreground);    // 0-15, 16 and up blink
void ConTextBackground(int background);  // 0-7
uint8_t ConGetAttr();
void ConSetAttr(uint8_t attr);

// Switches to text mode 0-3: resets the window to the whole screen and the attribute to 7
// and clears the screen. Other numbers are ignored.
void ConTextMode(int mode);
int ConColumns();  // 40 or 80
int ConMode();

// The grid as video memory: for the host view, tests, and the program's own saves of what
// a screen showed. col 1-ConColumns(), row 1-25.
ConsoleCell ConCellAt(int col, int row);
// Puts one cell straight into the grid, as a write to video memory does: the cursor, the
// window and the attribute stay, and nothing wraps or scrolls. Outside the screen: ignored.
void ConPutCell(int col, int row, ConsoleCell cell);
// Absolute cursor position, from 1.
int ConCursorColumn();
int ConCursorRow();
// Bumped at every change of the grid, the cursor or the mode; the view redraws on change.
uint32_t ConGeneration();
// How many times the bell has sounded since start-up.
int ConBellCount();
// For the runtime's end: writes the kept notices to the log, one line each.
void ConWriteNoticesToLog();
