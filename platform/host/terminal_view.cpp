#include "platform/host/terminal_view.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/host/lines.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/serial_line.h"
#include "platform/timer.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
// Redraws are coalesced to about 60 a second while the console changes.
constexpr int64_t kRedrawIntervalNs = 1000000000 / 60;
// A door that only writes its usage text and ends is gone before this, so it never
// flashes a screen up.
constexpr int64_t kStartSettleNs = 50 * kNsPerMs;
// Long enough for an escape sequence from a terminal, short enough that Esc feels at once.
constexpr int kEscDelayMs = 25;
constexpr const char* kDefaultTerm = "xterm";

constexpr int kPcColors = 8;
constexpr int kPcForegrounds = 16;
constexpr int kCursesBrightOffset = 8;
constexpr uint8_t kBackgroundShift = 4;
// The PC orders colours blue-green-red, curses red-green-blue.
constexpr short kPcToCurses[kPcColors] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                          COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// Pair 0 cannot be redefined, so it is made light grey on black and the pair numbers are
// XORed with that combination's index: every colour pair then has a number, none left over.
constexpr int kNormalPairIndex = kLightGray;

constexpr wint_t kDelete = 127;
constexpr int kFirstFunctionKey = 1;
constexpr int kTenthFunctionKey = 10;
constexpr int kEleventhFunctionKey = 11;
constexpr int kTwelfthFunctionKey = 12;
// xterm-like terminals report Shift-F1 .. Shift-F10 as F13 .. F22.
constexpr int kShiftedFunctionKeyBase = 12;

struct KeyMapping {
  int curses;
  uint8_t scan;
};

// Alt with a letter or a digit comes from a terminal as Esc and the key; the PC gives 0
// and the key's Alt scan code, so the program never sees the Esc a caller's Esc would be.
constexpr char kAltLetters[] = "abcdefghijklmnopqrstuvwxyz";
constexpr uint8_t kAltLetterScans[] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                       49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
static_assert(sizeof kAltLetterScans == sizeof kAltLetters - 1);
constexpr uint8_t kScanAlt1 = 120;  // Alt-1 .. Alt-9 are 120-128, Alt-0 is 129
constexpr uint8_t kScanAlt0 = 129;

constexpr KeyMapping kExtendedKeys[] = {
    {KEY_UP, kScanUp},     {KEY_DOWN, kScanDown}, {KEY_LEFT, kScanLeft},  {KEY_RIGHT, kScanRight},
    {KEY_HOME, kScanHome}, {KEY_END, kScanEnd},   {KEY_PPAGE, kScanPgUp}, {KEY_NPAGE, kScanPgDn},
    {KEY_IC, kScanIns},    {KEY_DC, kScanDel},    {KEY_A1, kScanHome},    {KEY_C1, kScanEnd},
    {KEY_A3, kScanPgUp},   {KEY_C3, kScanPgDn},
};

enum class Target { kNone, kStdio, kDevice };

struct ViewState {
  Target target = Target::kNone;
  std::string devicePath;
  bool registered = false;
  bool failed = false;  // the terminal could not be opened: no second try
  SCREEN* screen = nullptr;
  FILE* device = nullptr;
  int inputFd = -1;
  bool colors = false;
  bool sixteenColors = false;
  uint32_t drawnGeneration = 0;
  int drawnColumns = 0;
  bool fullRedraw = false;
  int64_t firstChangeNs = 0;  // when a pump first saw the console changed before the start
  int64_t nextDrawNs = 0;
  int bellsSeen = 0;
  unsigned speakerSeen = 0;
};

class TerminalView final : public HostSource {
 public:
  void Pump() override;
  int PollFds(pollfd* out, int max) override;
  int64_t DueNs() override;
  void Shutdown() override;
};

ViewState view;
TerminalView source;

bool Dirty() { return ConGeneration() != view.drawnGeneration; }

// A caller on standard I/O owns that terminal; the view keeps its hands off it.
bool Blocked() { return view.target == Target::kStdio && HostStdioLineActive(); }

bool MayStart() {
  return view.screen == nullptr && view.target != Target::kNone && !view.failed && Dirty() &&
         !RuntimeEnding() && !Blocked();
}

bool Active() { return view.screen != nullptr && !Blocked(); }

void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

Target ChooseTarget() {
  const char* setting = std::getenv("TESSIV_CONSOLE");
  if (setting == nullptr || *setting == '\0') {
    const bool stdioTerminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    return stdioTerminal && !HostStdioLineActive() ? Target::kStdio : Target::kNone;
  }
  if (std::strcmp(setting, "tty") == 0) return Target::kStdio;
  if (std::strcmp(setting, "none") == 0) return Target::kNone;
  view.devicePath = setting;
  return Target::kDevice;
}

short CursesColor(int pc) {
  const short base = kPcToCurses[pc % kPcColors];
  return static_cast<short>(pc >= kPcColors ? base + kCursesBrightOffset : base);
}

short PairFor(int foreground, int background) {
  const int foregrounds = view.sixteenColors ? kPcForegrounds : kPcColors;
  return static_cast<short>((background * foregrounds + foreground) ^ kNormalPairIndex);
}

void SetUpColors() {
  view.colors = has_colors() && start_color() == OK;
  if (!view.colors) return;
  view.sixteenColors = COLORS >= kPcForegrounds && COLOR_PAIRS >= kPcForegrounds * kPcColors;
  if (!view.sixteenColors && COLOR_PAIRS < kPcColors * kPcColors) {
    view.colors = false;
    return;
  }
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  const int foregrounds = view.sixteenColors ? kPcForegrounds : kPcColors;
  for (int bg = 0; bg < kPcColors; ++bg) {
    for (int fg = 0; fg < foregrounds; ++fg) {
      const short pair = PairFor(fg, bg);
      if (pair != 0) init_pair(pair, CursesColor(fg), CursesColor(bg));
    }
  }
}

bool OpenTerminal(FILE** out, FILE** in) {
  if (view.target == Target::kStdio) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    *out = stdout;
    *in = stdin;
    return true;
  }
  const int fd = open(view.devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!isatty(fd)) {
    close(fd);
    return false;
  }
  view.device = fdopen(fd, "r+");
  if (view.device == nullptr) {
    close(fd);
    return false;
  }
  *out = view.device;
  *in = view.device;
  return true;
}

void CloseDevice() {
  if (view.device != nullptr) std::fclose(view.device);
  view.device = nullptr;
}

bool Start() {
  UseUtf8Locale();
  FILE* out = nullptr;
  FILE* in = nullptr;
  if (!OpenTerminal(&out, &in)) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') term = kDefaultTerm;
  view.screen = newterm(term, out, in);
  if (view.screen == nullptr) {
    CloseDevice();
    return false;
  }
  set_term(view.screen);
  view.inputFd = fileno(in);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  SetUpColors();
  view.fullRedraw = true;
  return true;
}

void Close() {
  if (view.screen == nullptr) return;
  set_term(view.screen);
  endwin();
  delscreen(view.screen);
  view.screen = nullptr;
  view.inputFd = -1;
  CloseDevice();
}

// The PC scan code of a curses key, or kKeyNone when the PC has no such key.
uint8_t ScanCodeOf(int code) {
  const int firstShifted = KEY_F(kShiftedFunctionKeyBase + kFirstFunctionKey);
  if (code >= KEY_F(kFirstFunctionKey) && code <= KEY_F(kTenthFunctionKey)) {
    return static_cast<uint8_t>(kScanF1 + code - KEY_F(kFirstFunctionKey));
  }
  if (code >= firstShifted && code <= KEY_F(kShiftedFunctionKeyBase + kTenthFunctionKey)) {
    return static_cast<uint8_t>(kScanShiftF1 + code - firstShifted);
  }
  if (code == KEY_F(kEleventhFunctionKey)) return kScanF11;
  if (code == KEY_F(kTwelfthFunctionKey)) return kScanF12;
  for (const KeyMapping& key : kExtendedKeys) {
    if (key.curses == code) return key.scan;
  }
  return kKeyNone;
}

void PushKeyCode(int code) {
  if (code == KEY_RESIZE) {
    view.fullRedraw = true;
  } else if (code == KEY_BACKSPACE) {
    KeyboardPushChar(kKeyBackspace);
  } else if (code == KEY_ENTER) {
    KeyboardPushChar(kKeyEnter);
  } else if (const uint8_t scan = ScanCodeOf(code); scan != kKeyNone) {
    KeyboardPushExtended(scan);
  }
}

// The Alt scan code of a key typed after Esc, or kKeyNone when the PC has no Alt form.
uint8_t AltScanCodeOf(wint_t ch) {
  if (ch >= L'A' && ch <= L'Z') ch = ch - L'A' + L'a';
  if (ch >= L'a' && ch <= L'z') return kAltLetterScans[ch - L'a'];
  if (ch == L'0') return kScanAlt0;
  if (ch >= L'1' && ch <= L'9') return static_cast<uint8_t>(kScanAlt1 + (ch - L'1'));
  return kKeyNone;
}

void PushCharacter(wint_t ch) {
  const int code = ch == kDelete ? kKeyBackspace : UnicodeToCp437(static_cast<char32_t>(ch));
  if (code >= 0) KeyboardPushChar(static_cast<uint8_t>(code));
}

void PushKey(int status, wint_t key) {
  if (status == KEY_CODE_YES) {
    PushKeyCode(static_cast<int>(key));
  } else {
    PushCharacter(key);
  }
}

// curses hands over an Esc that starts no known sequence by itself, with what followed it
// still waiting: a letter or digit there makes the pair an Alt key.
void PushEscape() {
  wint_t next = 0;
  const int status = wget_wch(stdscr, &next);
  const uint8_t altScan = status == OK ? AltScanCodeOf(next) : kKeyNone;
  if (altScan != kKeyNone) {
    KeyboardPushExtended(altScan);
    return;
  }
  KeyboardPushChar(kKeyEsc);
  if (status != ERR) PushKey(status, next);
}

void ReadKeys() {
  wint_t key = 0;
  for (;;) {
    const int status = wget_wch(stdscr, &key);
    if (status == ERR) return;
    if (status == OK && key == kKeyEsc) {
      PushEscape();
    } else {
      PushKey(status, key);
    }
  }
}

void SoundBell() {
  const int bells = ConBellCount();
  const unsigned speaker = SpeakerFrequency();
  const bool ring = bells > view.bellsSeen || (speaker != 0 && view.speakerSeen == 0);
  view.bellsSeen = bells;
  view.speakerSeen = speaker;
  if (ring) beep();
}

cchar_t CellGlyph(ConsoleCell cell) {
  const int foreground = cell.attr & (kAttrForegroundMask | kAttrBright);
  const int background = (cell.attr & kAttrBackgroundMask) >> kBackgroundShift;
  attr_t attrs = A_NORMAL;
  short pair = 0;
  if ((cell.attr & kAttrBlink) != 0) attrs |= A_BLINK;
  const bool bold = (cell.attr & kAttrBright) != 0 && !(view.colors && view.sixteenColors);
  if (bold) attrs |= A_BOLD;
  if (view.colors) {
    pair = PairFor(view.sixteenColors ? foreground : foreground % kPcColors, background);
  } else if (background != kBlack) {
    attrs |= A_REVERSE;
  }
  // Every byte, control codes included, becomes its glyph: nothing a caller sends can reach
  // this terminal as a control sequence.
  const wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
  cchar_t out{};
  setcchar(&out, text, attrs, pair, nullptr);
  return out;
}

void Draw() {
  if (view.fullRedraw || view.drawnColumns != ConColumns()) {
    erase();
    clearok(stdscr, TRUE);
    view.fullRedraw = false;
    view.drawnColumns = ConColumns();
  }
  // A terminal smaller than the console shows what fits.
  const int rows = std::min(LINES, kScreenRows);
  const int columns = std::min(COLS, ConColumns());
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col <= columns; ++col) {
      const cchar_t glyph = CellGlyph(ConCellAt(col, row));
      mvadd_wch(row - 1, col - 1, &glyph);
    }
  }
  const int cursorRow = ConCursorRow() - 1;
  const int cursorCol = ConCursorColumn() - 1;
  if (cursorRow < LINES && cursorCol < COLS) move(cursorRow, cursorCol);
  wnoutrefresh(stdscr);
  doupdate();
  view.drawnGeneration = ConGeneration();
}

bool StartWhenSettled(int64_t now) {
  if (!MayStart()) return false;
  if (view.firstChangeNs == 0) view.firstChangeNs = now;
  if (now < view.firstChangeNs + kStartSettleNs) return false;
  if (!Start()) {
    view.failed = true;
    return false;
  }
  return true;
}

void TerminalView::Pump() {
  const int64_t now = MachineNowNs();
  if (view.screen == nullptr && !StartWhenSettled(now)) return;
  if (!Active()) return;
  set_term(view.screen);
  ReadKeys();
  SoundBell();
  if ((Dirty() || view.fullRedraw) && now >= view.nextDrawNs) {
    Draw();
    view.nextDrawNs = now + kRedrawIntervalNs;
  }
}

int TerminalView::PollFds(pollfd* out, int max) {
  if (!Active() || max < 1) return 0;
  out[0] = {view.inputFd, POLLIN, 0};
  return 1;
}

int64_t TerminalView::DueNs() {
  if (MayStart()) return view.firstChangeNs == 0 ? 0 : view.firstChangeNs + kStartSettleNs;
  if (Active() && (Dirty() || view.fullRedraw)) return view.nextDrawNs;
  return 0;
}

void TerminalView::Shutdown() { Close(); }

}  // namespace

void TerminalViewStartup() {
  Close();
  if (view.registered) MachineRemoveSource(&source);
  view = ViewState{};
  view.target = ChooseTarget();
  view.drawnGeneration = ConGeneration();
  view.bellsSeen = ConBellCount();
  if (view.target == Target::kNone) return;
  MachineAddSource(&source);
  view.registered = true;
}

HostSource& TerminalViewSource() { return source; }
