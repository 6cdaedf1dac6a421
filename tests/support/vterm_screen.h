#pragma once
// A terminal for tests: libvterm's screen, fed the bytes a caller's terminal or the
// sysop's terminal receives, read back as glyphs and PC colours.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

struct VTerm;
struct VTermScreen;

class VtScreen {
 public:
  enum class Input {
    kCp437,  // a BBS caller's stream: bytes are CP437 glyphs; a form feed clears the screen
    kUtf8,   // a modern terminal's stream (the sysop's ncurses view)
    // A general terminal, as Debian's xterm stands: black on white until told otherwise,
    // bold in the colour it is given, a form feed a line feed. Fed UTF-8, or code page
    // 437 as through luit.
    kGeneralUtf8,
    kGeneralCp437,
  };

  struct Cell {
    char32_t ch;
    uint8_t attr;  // as a PC attribute byte: fg | bright<<3 | bg<<4 | blink<<7
  };

  explicit VtScreen(Input input, int columns = 80, int rows = 25);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void Feed(std::string_view bytes);
  // What the terminal answered since the last call (cursor position reports and the like),
  // as it would send it back to the door.
  std::string TakeAnswers();

  // Positions count from 1, column first.
  Cell At(int column, int row) const;
  // The cell as the PC console would hold it: the glyph's code page 437 byte (0xFF where
  // the PC has no such glyph) and the attribute byte, reverse video as its two nibbles
  // swapped, as the console keeps a reversed attribute.
  ConsoleCell AsConsoleCell(int column, int row) const;
  // The row's glyphs as UTF-8, trailing blanks removed.
  std::string Row(int row) const;
  // Every row joined with '\n', for failure messages.
  std::string Dump() const;
  bool Contains(std::string_view utf8) const;
  int CursorColumn() const;
  int CursorRow() const;
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

 private:
  void FeedUtf8(std::string_view bytes);
  bool General() const { return input_ == Input::kGeneralUtf8 || input_ == Input::kGeneralCp437; }

  Input input_;
  int columns_;
  int rows_;
  VTerm* vt_;
  VTermScreen* screen_;
  std::string answers_;
};

// The first cell, row by row, where the console's grid and the terminal's screen differ,
// described for a failure message; empty when every cell agrees.
std::string FirstDifferenceFromConsole(const VtScreen& screen);

// UTF-8 of one Unicode scalar.
std::string Utf8Of(char32_t ch);
