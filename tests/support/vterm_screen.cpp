#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <cstdio>

#include "platform/ascii.h"
#include "platform/cp437.h"

namespace {

// ANSI colour index 0-7 to the PC's colour order.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kNibbleBits = 4;
constexpr int kDifferenceText = 80;
// The colours a terminal shows as its own, as PC colours: a BBS terminal's are the PC's
// light grey on black, a general one's black on white.
struct OwnColors {
  uint8_t fg;
  uint8_t bg;
};
constexpr OwnColors kBbsOwnColors{kLightGray, kBlack};
constexpr OwnColors kGeneralOwnColors{kBlack, kLightGray};

uint8_t PcColor(const VTermColor& color, uint8_t fallback, bool* bright) {
  if (!VTERM_COLOR_IS_INDEXED(&color)) return fallback;
  uint8_t idx = color.indexed.idx;
  if (idx >= 16) return fallback;
  if (idx >= 8) {
    *bright = true;
    idx = static_cast<uint8_t>(idx - 8);
  }
  return kAnsiToPc[idx];
}

VTermScreenCell CellAt(VTermScreen* screen, int column, int row) {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
  return cell;
}

// An empty cell shows a blank.
char32_t GlyphOf(const VTermScreenCell& cell) { return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]); }

// A cell's colours in the PC's terms, before reverse video is applied.
struct Pen {
  uint8_t fg;
  uint8_t bg;
  bool bright;
  bool blink;
  bool reverse;
};

// A BBS terminal shows bold as the bright colour and its own colours as the PC's; a
// general one does neither.
Pen PenOf(const VTermScreenCell& cell, bool general) {
  Pen pen{};
  pen.bright = !general && cell.attrs.bold != 0;
  bool ignored = false;
  const OwnColors& own = general ? kGeneralOwnColors : kBbsOwnColors;
  pen.fg = PcColor(cell.fg, own.fg, &pen.bright);
  pen.bg = PcColor(cell.bg, own.bg, &ignored);
  pen.blink = cell.attrs.blink != 0;
  pen.reverse = cell.attrs.reverse != 0;
  return pen;
}

uint8_t AttrOf(uint8_t fg, uint8_t bg, bool bright, bool blink) {
  return static_cast<uint8_t>(fg | (bright ? kAttrBright : 0) | (bg << kAttrBackgroundShift) | (blink ? kAttrBlink : 0));
}

}  // namespace

std::string Utf8Of(char32_t ch) {
  std::string out;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
  return out;
}

VtScreen::VtScreen(Input input, int columns, int rows)
    : input_(input), columns_(columns), rows_(rows), vt_(vterm_new(rows, columns)) {
  vterm_set_utf8(vt_, 1);
  // Bold stays bold in libvterm; the BBS models take it for the bright colour themselves.
  vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 0);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
  vterm_output_set_callback(
      vt_, [](const char* bytes, size_t length, void* user) { static_cast<std::string*>(user)->append(bytes, length); },
      &answers_);
}

std::string VtScreen::TakeAnswers() {
  std::string taken;
  taken.swap(answers_);
  return taken;
}

VtScreen::~VtScreen() { vterm_free(vt_); }

void VtScreen::FeedUtf8(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void VtScreen::Feed(std::string_view bytes) {
  if (input_ == Input::kUtf8 || input_ == Input::kGeneralUtf8) {
    FeedUtf8(bytes);
    return;
  }
  // Control codes stay controls; every other byte is a CP437 glyph. On a BBS caller's
  // terminal a form feed clears the screen and homes the cursor.
  std::string converted;
  for (unsigned char b : bytes) {
    if (b == kFormFeed && !General()) {
      converted += "\x1b[2J\x1b[H";
    } else if (b < 32 || b == kEscape) {
      converted += static_cast<char>(b);
    } else {
      char utf8[4];
      converted.append(utf8, static_cast<size_t>(Cp437ToUtf8(b, utf8)));
    }
  }
  FeedUtf8(converted);
}

VtScreen::Cell VtScreen::At(int column, int row) const {
  const VTermScreenCell cell = CellAt(screen_, column, row);
  const Pen pen = PenOf(cell, General());
  const uint8_t attr = pen.reverse ? AttrOf(pen.bg, pen.fg, pen.bright, pen.blink)
                                   : AttrOf(pen.fg, pen.bg, pen.bright, pen.blink);
  return {GlyphOf(cell), attr};
}

ConsoleCell VtScreen::AsConsoleCell(int column, int row) const {
  const VTermScreenCell cell = CellAt(screen_, column, row);
  const Pen pen = PenOf(cell, General());
  uint8_t attr = AttrOf(pen.fg, pen.bg, pen.bright, pen.blink);
  if (pen.reverse) attr = static_cast<uint8_t>((attr << kNibbleBits) | (attr >> kNibbleBits));
  return {static_cast<uint8_t>(UnicodeToCp437(GlyphOf(cell))), attr};
}

std::string VtScreen::Row(int row) const {
  std::u32string chars;
  for (int col = 1; col <= columns_; ++col) chars += At(col, row).ch;
  while (!chars.empty() && chars.back() == U' ') chars.pop_back();
  std::string out;
  for (char32_t ch : chars) out += Utf8Of(ch);
  return out;
}

std::string VtScreen::Dump() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) out += Row(row) + "\n";
  return out;
}

bool VtScreen::Contains(std::string_view utf8) const {
  for (int row = 1; row <= rows_; ++row) {
    if (Row(row).find(utf8) != std::string::npos) return true;
  }
  return false;
}

int VtScreen::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int VtScreen::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

std::string FirstDifferenceFromConsole(const VtScreen& screen) {
  for (int row = 1; row <= screen.Rows(); ++row) {
    for (int col = 1; col <= screen.Columns(); ++col) {
      const ConsoleCell want = screen.AsConsoleCell(col, row);
      const ConsoleCell got = ConCellAt(col, row);
      if (want.ch == got.ch && want.attr == got.attr) continue;
      char text[kDifferenceText];
      std::snprintf(text, sizeof text, "cell %d,%d: console %02X/%02X, terminal %02X/%02X", col, row, got.ch, got.attr,
                    want.ch, want.attr);
      return text;
    }
  }
  return "";
}
