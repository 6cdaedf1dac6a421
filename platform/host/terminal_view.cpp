#include "platform/host/terminal_view.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>  // after curses.h; its capability macros name no variable here
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>  // memfd_create
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/host/lines.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/machine.h"
#include "platform/port_map.h"
#include "platform/runtime.h"
#include "platform/serial_line.h"
#include "platform/settings.h"
#include "platform/time_units.h"
#include "platform/timer.h"
#include "platform/uart8250.h"

namespace {

// Redraws are coalesced to about 60 a second while the console changes.
constexpr int64_t kRedrawIntervalNs = kNsPerSecond / 60;
// A redraw waits for the program to go idle, so that it never sits between a caller's key
// and its echo; a program that stays busy this long (a long screen file) is drawn anyway.
constexpr int64_t kBusyRedrawDelayNs = 3 * kRedrawIntervalNs;
// Curses writes each frame into a file in memory, never to the terminal itself, nor into a
// pipe: it loops on a write that would block, and a pipe of a user whose pipe budget is
// spent holds two pages, less than a frame. The view hands the bytes on as the terminal
// takes them.
constexpr const char* kFrameFileName = "tessiv-view-frame";
constexpr int kFrameChunk = 16384;
// The file is emptied once this much of it was collected, not after every frame: a key's
// frame then costs curses's writes and one read.
constexpr off_t kFrameFileKeep = 1 << 20;
// A look for keys that found none is made again without a poll's word only after this
// long, as often as a busy program pumps.
constexpr int64_t kRetryEmptyLookNs = kNsPerMs;
// How long the end waits for a slow terminal to take the last frame and the reset.
constexpr int kEndFlushMs = 250;
// A door that only writes its usage text and ends is gone before this, so it never
// flashes a screen up.
constexpr int64_t kStartSettleNs = 50 * kNsPerMs;
// Long enough for an escape sequence from a terminal, short enough that Esc feels at once.
constexpr int kEscDelayMs = 25;
constexpr const char* kDefaultTerm = "xterm";

// `tty`, `none` or a terminal device's path; unset: the terminal on standard I/O, if free.
constexpr SettingKey kConsoleSetting{"TESSIV_CONSOLE"};
constexpr SettingKey kViewSettings[] = {kConsoleSetting};
const SettingTable viewSettingTable(kViewSettings);

constexpr int kPcColors = 8;
constexpr int kPcForegrounds = 16;
constexpr int kCursesBrightOffset = 8;
// The PC orders colours blue-green-red, curses red-green-blue.
constexpr short kPcToCurses[kPcColors] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                          COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// Pair 0 cannot be redefined, so it is made light grey on black and the pair numbers are
// XORed with that combination's index: every colour pair then has a number, none left over.
constexpr int kNormalPairIndex = kLightGray;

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
  bool hungUp = false;  // the terminal went away: the view is gone for good
  SCREEN* screen = nullptr;
  FILE* device = nullptr;
  int inputFd = -1;
  int outputFd = -1;
  int frameFd = -1;  // the frame file, which curses appends to and the view empties
  off_t frameCollected = 0;  // how much of the frame file is in pending already
  bool frameWritten = false;  // curses wrote to the frame file since it was last collected
  bool keysMayWait = true;    // false once a look found no key, until a poll finds input
  int64_t foundNoKeysNs = 0;
  bool hangUpPolled = false;  // the last poll found the terminal hung up
  FILE* frameOut = nullptr;
  std::string pending;  // frame bytes the terminal has not taken yet
  size_t pendingAt = 0;
  termios savedModes{};
  bool modesChanged = false;
  int savedInputFlags = -1;
  int savedOutputFlags = -1;
  int sizeRows = 0;  // the terminal's size as last seen
  int sizeColumns = 0;
  int64_t dirtySinceNs = 0;  // when a pump first saw the console changed since the last draw
  ConsoleCell drawnCells[kScreenRows][kMaxColumns] = {};  // what the last frame drew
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
  void BeforeSleep() override;
  int PollFds(pollfd* out, int max) override;
  void Polled(const pollfd* fds, int count) override;
  int64_t DueNs() override;
  void Shutdown() override;
};

ViewState view;
TerminalView source;

bool Dirty() { return ConGeneration() != view.drawnGeneration; }

// A caller on standard I/O owns that terminal; the view keeps its hands off it.
bool Blocked() { return view.target == Target::kStdio && HostStdioLineActive(); }

bool MayStart() {
  return view.screen == nullptr && view.target != Target::kNone && !view.failed && !view.hungUp && Dirty() &&
         !RuntimeEnding() && !Blocked();
}

bool Active() { return view.screen != nullptr && !Blocked(); }

void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

Target ChooseTarget() {
  const char* setting = SettingText(kConsoleSetting);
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

const char* TermName() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' ? kDefaultTerm : term;
}

// A TERM the view cannot draw on is said once, on standard error, so that a sysop who
// sees no console knows why. nullptr when the terminal type will do.
const char* TermProblem(const char* term) {
  int error = 0;
  if (setupterm(term, STDERR_FILENO, &error) != OK) return "is unknown here";
  const char* cursorAddress = tigetstr("cup");
  const bool addressable = cursorAddress != nullptr && cursorAddress != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  return addressable ? nullptr : "cannot move the cursor";
}

void SayViewOff(const char* term, const char* why) {
  char line[256];
  std::snprintf(line, sizeof line, "TERM=%.64s %s: the sysop's console view is off", term, why);
  LogMessage(line);
}

// The terminal's descriptors: the named device for both ways, or standard I/O.
bool OpenTerminal(FILE** in) {
  if (view.target == Target::kStdio) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    *in = stdin;
    view.inputFd = STDIN_FILENO;
    view.outputFd = STDOUT_FILENO;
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
  *in = view.device;
  view.inputFd = view.outputFd = fd;
  return true;
}

void CloseDevice() {
  if (view.device != nullptr) std::fclose(view.device);
  view.device = nullptr;
  view.inputFd = view.outputFd = -1;
}

// Appending, so that curses's writes land after what the view has not collected yet, and
// at the start again once the view has emptied the file.
bool OpenFrameFile() {
  view.frameFd = memfd_create(kFrameFileName, MFD_CLOEXEC);
  if (view.frameFd < 0 || fcntl(view.frameFd, F_SETFL, O_APPEND) != 0) return false;
  view.frameOut = fdopen(view.frameFd, "a");
  return view.frameOut != nullptr;
}

void CloseFrameFile() {
  if (view.frameOut != nullptr) {
    std::fclose(view.frameOut);
  } else if (view.frameFd >= 0) {
    close(view.frameFd);
  }
  view.frameOut = nullptr;
  view.frameFd = -1;
}

// Sets O_NONBLOCK and returns the flags as they were (-1 when they cannot be read).
int MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

// Curses sees a file, not the terminal, so the terminal's modes are set here: raw, as
// curses's raw() and nonl() would have them, and non-blocking both ways.
void TakeTerminal() {
  if (tcgetattr(view.inputFd, &view.savedModes) == 0) {
    termios raw = view.savedModes;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    view.modesChanged = tcsetattr(view.inputFd, TCSANOW, &raw) == 0;
  }
  view.savedOutputFlags = MakeNonBlocking(view.outputFd);
  if (view.inputFd != view.outputFd) view.savedInputFlags = MakeNonBlocking(view.inputFd);
}

// Standard I/O is shared with the BBS: it gets back the flags and modes it had.
void ReleaseTerminal() {
  if (view.modesChanged) tcsetattr(view.inputFd, TCSANOW, &view.savedModes);
  if (view.savedOutputFlags >= 0) fcntl(view.outputFd, F_SETFL, view.savedOutputFlags);
  if (view.savedInputFlags >= 0) fcntl(view.inputFd, F_SETFL, view.savedInputFlags);
  view.modesChanged = false;
  view.savedOutputFlags = view.savedInputFlags = -1;
}

// Curses cannot ask a file for the size, and a terminal named by TESSIV_CONSOLE sends no
// SIGWINCH: the size is looked up whenever it may have changed (a redraw, a key).
void FollowSize() {
  winsize size{};
  if (ioctl(view.outputFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row == view.sizeRows && size.ws_col == view.sizeColumns) return;
  view.sizeRows = size.ws_row;
  view.sizeColumns = size.ws_col;
  resize_term(view.sizeRows, view.sizeColumns);
  view.fullRedraw = true;
}

// Curses's own SIGTSTP handler would write its reset into the frame file, which nobody
// reads while the door is stopped, and it sets and resets the signal's action around every
// frame. Curses leaves a signal alone that has an action other than the default when the
// screen is made, so the action is that for the moment; it is given back right after.
SCREEN* NewScreenWithoutStopHandler(FILE* in) {
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool swapped = sigaction(SIGTSTP, &ignore, &saved) == 0;
  SCREEN* screen = newterm(TermName(), view.frameOut, in);
  if (swapped) sigaction(SIGTSTP, &saved, nullptr);
  return screen;
}

bool Start() {
  UseUtf8Locale();
  FILE* in = nullptr;
  if (!OpenTerminal(&in)) return false;
  if (!OpenFrameFile()) {
    CloseFrameFile();
    CloseDevice();
    return false;
  }
  // LINES and COLUMNS in the environment would override the terminal's size whenever
  // curses looks again (a resumed screen, SIGWINCH); the view follows the terminal itself.
  use_env(FALSE);
  view.screen = NewScreenWithoutStopHandler(in);
  if (view.screen == nullptr) {
    CloseFrameFile();
    CloseDevice();
    return false;
  }
  set_term(view.screen);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  // A frame goes to a file, all of it: curses need not look for typed keys to cut it short.
  typeahead(-1);
  set_escdelay(kEscDelayMs);
  SetUpColors();
  // Until a screen has been left and taken up again, curses writes out every cursor move
  // of a frame at once (three writes for a key's echo); after it, a frame is one write. The
  // first frame redraws everything, which covers what leaving and resuming sent.
  endwin();
  TakeTerminal();
  FollowSize();
  view.fullRedraw = true;
  view.frameWritten = true;
  view.keysMayWait = true;
  return true;
}

// What curses wrote since the last look, added to what the terminal still owes. A read
// shorter than asked reached the file's end (curses writes only when the view calls it).
void CollectFrame() {
  char chunk[kFrameChunk];
  ssize_t n;
  do {
    n = pread(view.frameFd, chunk, sizeof chunk, view.frameCollected);
    if (n <= 0) break;
    view.pending.append(chunk, static_cast<size_t>(n));
    view.frameCollected += n;
  } while (n == static_cast<ssize_t>(sizeof chunk));
  view.frameWritten = false;
  if (view.frameCollected >= kFrameFileKeep && ftruncate(view.frameFd, 0) == 0) view.frameCollected = 0;
}

bool PendingEmpty() { return view.pendingAt == view.pending.size(); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Writes what the terminal takes now. A signal (EINTR) is never waited out: the program
// gets back to its safe point, which acts on it. False when the terminal is gone.
bool WritePending() {
  while (!PendingEmpty()) {
    const ssize_t n = write(view.outputFd, view.pending.data() + view.pendingAt, view.pending.size() - view.pendingAt);
    if (n > 0) {
      view.pendingAt += static_cast<size_t>(n);
    } else if (n < 0 && (WouldBlock(errno) || errno == EINTR)) {
      return true;
    } else {
      return false;
    }
  }
  view.pending.clear();
  view.pendingAt = 0;
  return true;
}

// The end's last bytes (the terminal's reset) get a short while, never more.
void FlushAtEnd() {
  const int64_t deadline = MachineNowNs() + kEndFlushMs * kNsPerMs;
  while (!PendingEmpty() && WritePending()) {
    const int64_t left = deadline - MachineNowNs();
    if (left <= 0) return;
    pollfd ready{view.outputFd, POLLOUT, 0};
    if (poll(&ready, 1, static_cast<int>(left / kNsPerMs) + 1) <= 0) return;
  }
}

void Close() {
  if (view.screen == nullptr) return;
  set_term(view.screen);
  endwin();
  if (!view.hungUp) {
    CollectFrame();
    FlushAtEnd();
  }
  delscreen(view.screen);
  view.screen = nullptr;
  view.pending.clear();
  view.pendingAt = 0;
  ReleaseTerminal();
  CloseFrameFile();
  CloseDevice();
}

bool HungUp(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// Asked of the descriptor itself only while the program is busy and does not poll.
bool TerminalGone() {
  pollfd check{view.inputFd, POLLIN, 0};
  return poll(&check, 1, 0) > 0 && HungUp(check.revents);
}

// A caller's line in use: the door plays on for him without the view.
bool RemoteLineInUse() {
  for (int com = 1; com <= kComPorts; ++com) {
    const SerialLine* line = HostLine(com);
    if (line != nullptr && line->Active()) return true;
  }
  return false;
}

// The sysop's terminal hung up: the view is dropped and never polled again. In a local
// call nobody is left to play, and the end is the one a hangup of the terminal brings.
void DropHungUpView() {
  view.hungUp = true;
  Close();
  if (!RemoteLineInUse()) raise(SIGHUP);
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
    FollowSize();
    view.fullRedraw = true;
  } else if (code == KEY_BACKSPACE) {
    KeyboardPushChar(kKeyBackspace);
  } else if (code == KEY_ENTER) {
    KeyboardPushChar(kKeyEnter);
  } else if (const uint8_t scan = ScanCodeOf(code); scan != kKeyNone) {
    KeyboardPushExtended(scan);
  }
}

// Alt with a letter or a digit comes from a terminal as Esc and the key; the PC gives 0
// and the key's Alt scan code, so the program never sees the Esc a caller's Esc would be.
// The Alt scan code of a key typed after Esc, or kKeyNone when the PC has no Alt form.
uint8_t AltScanCodeOf(wint_t ch) {
  if (ch >= L'A' && ch <= L'Z') ch = ch - L'A' + L'a';
  if (ch >= L'a' && ch <= L'z') return kScanAltLetters[ch - L'a'];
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

// The most codes one read may push: Esc, then an extended key that was not its Alt form.
constexpr int kMostCodesPerRead = 3;

bool KeyboardHasRoom() { return KeyboardRoom() >= kMostCodesPerRead; }

// Keys the buffer has no room for stay with the terminal (a sysop's paste into the chat),
// read as the program takes the ones before them.
void ReadKeys() {
  wint_t key = 0;
  while (KeyboardHasRoom()) {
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
  if (ring) {
    beep();
    view.frameWritten = true;
  }
}

cchar_t CellGlyph(ConsoleCell cell) {
  const int foreground = cell.attr & (kAttrForegroundMask | kAttrBright);
  const int background = (cell.attr & kAttrBackgroundMask) >> kAttrBackgroundShift;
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

bool SameCell(ConsoleCell a, ConsoleCell b) { return a.ch == b.ch && a.attr == b.attr; }

// A terminal smaller than the console would hide the status line and F1's help without a
// word: its last row says so, over what it would show there, at every frame.
void SayWhenTooSmall() {
  if (LINES >= kScreenRows && COLS >= ConColumns()) return;
  char note[128];
  std::snprintf(note, sizeof note, " This terminal is %dx%d: make it %dx%d to see the status line ", COLS, LINES,
                ConColumns(), kScreenRows);
  attr_set(A_REVERSE, 0, nullptr);
  mvaddnstr(LINES - 1, 0, note, COLS);
  attr_set(A_NORMAL, 0, nullptr);
  // The cells under it come back with the whole redraw that a bigger size brings.
}

void Draw() {
  const bool whole = view.fullRedraw || view.drawnColumns != ConColumns();
  if (whole) {
    erase();
    clearok(stdscr, TRUE);
    view.fullRedraw = false;
    view.drawnColumns = ConColumns();
  }
  // A terminal smaller than the console shows what fits. Only the cells that changed since
  // the last frame are handed to curses, so that a key's echo costs a few cells, not the
  // whole screen.
  const int shownRows = std::min(LINES, kScreenRows);
  const int shownColumns = std::min(COLS, ConColumns());
  for (int row = 1; row <= shownRows; ++row) {
    for (int col = 1; col <= shownColumns; ++col) {
      const ConsoleCell cell = ConCellAt(col, row);
      ConsoleCell& drawn = view.drawnCells[row - 1][col - 1];
      if (!whole && SameCell(cell, drawn)) continue;
      drawn = cell;
      const cchar_t glyph = CellGlyph(cell);
      mvadd_wch(row - 1, col - 1, &glyph);
    }
  }
  SayWhenTooSmall();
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

bool RedrawWanted() { return Dirty() || view.fullRedraw; }

// A new frame only once the terminal has taken the last: the grid is the truth, and the
// one frame drawn when the terminal reads again catches up with everything meanwhile.
bool MayDraw(int64_t now, bool idle) {
  if (!RedrawWanted() || !PendingEmpty() || now < view.nextDrawNs) return false;
  if (view.dirtySinceNs == 0) view.dirtySinceNs = now;
  return idle || now - view.dirtySinceNs >= kBusyRedrawDelayNs;
}

void DrawFrame(int64_t now) {
  FollowSize();
  Draw();
  view.nextDrawNs = now + kRedrawIntervalNs;
  view.dirtySinceNs = 0;
  view.frameWritten = true;
}

void PumpView(bool idle) {
  const int64_t now = MachineNowNs();
  if (view.screen == nullptr && !StartWhenSettled(now)) return;
  if (!Active()) return;
  // Keys are looked for where the poll found input; while the program is busy and does not
  // poll, now and then, with a look for a hang-up too. A look right after a poll or a look
  // that found nothing is not made.
  const bool busyLook = !view.keysMayWait && now - view.foundNoKeysNs >= kRetryEmptyLookNs;
  if (view.hangUpPolled || (busyLook && TerminalGone())) {
    DropHungUpView();
    return;
  }
  set_term(view.screen);
  if (view.keysMayWait || busyLook) {
    ReadKeys();
    view.keysMayWait = false;
    view.foundNoKeysNs = now;
  }
  SoundBell();
  if (MayDraw(now, idle)) DrawFrame(now);
  if (view.frameWritten) CollectFrame();
  if (!WritePending()) DropHungUpView();
}

void TerminalView::Pump() { PumpView(false); }

void TerminalView::BeforeSleep() { PumpView(true); }

int TerminalView::PollFds(pollfd* out, int max) {
  if (!Active() || max < 1) return 0;
  const short wantWrite = PendingEmpty() ? 0 : POLLOUT;
  const short wantRead = KeyboardHasRoom() ? POLLIN : 0;
  if (view.inputFd == view.outputFd) {
    out[0] = {view.inputFd, static_cast<short>(wantRead | wantWrite), 0};
    return 1;
  }
  out[0] = {view.inputFd, wantRead, 0};
  if (wantWrite == 0 || max < 2) return 1;
  out[1] = {view.outputFd, wantWrite, 0};
  return 2;
}

void TerminalView::Polled(const pollfd* fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (fds[i].fd != view.inputFd) continue;
    view.keysMayWait = (fds[i].revents & POLLIN) != 0;
    if (!view.keysMayWait) view.foundNoKeysNs = MachineNowNs();
    if (HungUp(fds[i].revents)) view.hangUpPolled = true;
  }
}

int64_t TerminalView::DueNs() {
  if (MayStart()) return view.firstChangeNs == 0 ? 0 : view.firstChangeNs + kStartSettleNs;
  // A frame the terminal has not taken waits for POLLOUT, not for a time.
  if (Active() && RedrawWanted() && PendingEmpty()) return view.nextDrawNs;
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
  if (const char* why = TermProblem(TermName()); why != nullptr) {
    SayViewOff(TermName(), why);
    view.target = Target::kNone;
    return;
  }
  MachineAddSource(&source);
  view.registered = true;
}

HostSource& TerminalViewSource() { return source; }

bool TerminalViewOnStderr() {
  if (view.screen == nullptr) return false;
  struct stat shown;
  struct stat err;
  return fstat(view.outputFd, &shown) == 0 && fstat(STDERR_FILENO, &err) == 0 && shown.st_dev == err.st_dev &&
         shown.st_ino == err.st_ino;
}

bool TerminalViewPresent() {
  if (view.target == Target::kNone || view.failed || view.hungUp) return false;
  if (view.screen != nullptr || view.target == Target::kStdio) return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  const int fd = open(view.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = isatty(fd);
  close(fd);
  return terminal;
}
