// The program body: the start-up wait for the diskette motors, the command line, the
// title, the sysop's status line, the main menu, the instructions and the farewell.
#include "game/door.h"

#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/limits.h"
#include "doorkit/output.h"
#include "doorkit/rlogin_call.h"
#include "doorkit/screenfile.h"
#include "game/codegame.h"
#include "game/prompts.h"
#include "game/scores.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "platform/timer.h"

namespace {

constexpr uint8_t kMotorRunningMask = 0x0F;  // one bit per diskette drive
constexpr uint32_t kMotorWaitTicks = 91;     // about five seconds
// Where the deadline wraps. Not the BIOS day length, but a deadline past it still ends
// the wait, so it is kept.
constexpr uint32_t kMotorDeadlineWrap = 0x17FE80;

constexpr const char* kTitleLine = "                   Tessiv v1.3";
constexpr const char* kCreditLine = "            Written by the Tessiv developers";
constexpr const char* kMakerLine = "              A door for the BBS of today";
constexpr const char* kUsageLines[] = {
    "                    Usage:  TESSIV %1",
    "",
    "                    Where %1 = Location and name of BBS",
    "                               drop file, ie. DOOR.SYS",
    "",
};

constexpr unsigned kTitlePauseMs = 1500;

// Every screen of the game is drawn with ANSI; a caller without it is told so, in plain
// text, and sent back.
constexpr const char* kNeedsAnsiLines[] = {
    "",
    "Tessiv needs a terminal with ANSI graphics.",
    "Turn ANSI on in your settings on this BBS (or in your terminal) and call again.",
    "",
};

constexpr uint8_t kBoxVertical = 179;
constexpr int kStatusRow = 25;
constexpr int kChatHintColumn = 69;
constexpr int kWindowRows = 24;
constexpr int16_t kTextColor = kLightGray;
constexpr int16_t kTextBackground = kBlack;

constexpr const char* kInstructionsFile = "TESSIV.INS";
constexpr const char* kMenuScreen = "TESSIVM.ANS";
constexpr const char* kFarewellScreen = "TESSIVB.ANS";

enum MenuChoice : uint8_t { kMenuPlay = 'P', kMenuScores = 'V', kMenuInstructions = 'I', kMenuQuit = 'Q' };

struct DoorMainState {
  Text dropPath;
  bool rloginCall = false;  // no drop file: the RLogin handshake names the caller
};
DoorMainState door;

bool MotorsRunning() { return (peekb(kBiosDataSegment, kBiosMotorStatus) & kMotorRunningMask) != 0; }

Text Separator() {
  Text t(" ");
  t.Append(kBoxVertical).Append(' ');
  return t;
}

bool IsMenuChoice(uint8_t key) {
  return key == kMenuPlay || key == kMenuScores || key == kMenuInstructions || key == kMenuQuit;
}

uint8_t ReadMenuChoice() { return ReadUpperKeyUntil(DoorReadKey, IsMenuChoice); }

void PlayUntilQuit() {
  ShowAnsiFile(kPlayScreen, false);
  do {
    PlayGame();
  } while (!quitFlag);
}

void RunMainMenu() {
  bool menuDone = false;
  while (!menuDone) {
    DoorClearScreen();
    ShowAnsiFile(kMenuScreen, false);
    switch (ReadMenuChoice()) {
      case kMenuPlay: PlayUntilQuit(); break;
      case kMenuScores: ShowScores(); break;
      case kMenuInstructions: ShowInstructions(); break;
      default: menuDone = true; break;
    }
  }
}

// The format comes from the upper-cased path; the file is read under its real name. The
// formats known by their whole file name come first, since a directory on the path may
// hold "DOOR." or "CHAIN." too.
void ReadDropFile(const Text& file) {
  const Text& upper = door.dropPath;
  if (IsDoor32SysName(upper)) {
    ReadDoor32Sys(file);
  } else if (IsDorinfoDefName(upper)) {
    ReadDorinfoDef(file);
  } else if (upper.Contains("CHAIN.")) {
    ReadChainTxt(file);
  } else if (upper.Contains("DOOR.")) {
    ReadDoorSys(file);
  } else {
    return;  // no drop file read: a local call without ANSI
  }
  UseDropFileLine();
}

// BBSes on Linux pass real paths: the file is found by the path as given, or by its
// name in any case in that directory, never by the upper-cased path.
bool OpenDropFileCall() {
  Text file;
  const bool found = FindFileAnyCase(door.dropPath, file);
  door.dropPath = UpperString(door.dropPath);
  if (!found) {
    ConNoticeLn(door.dropPath + Text(" File Not Found.  Aborting."));
    return false;
  }
  ReadDropFile(file);
  return OpenRemote();
}

// "Now Returning You To" the BBS, centred on the cursor's row, and an empty line.
void WriteReturningLine() {
  Text text("Now Returning You To ");
  text += dropInfo.bbsName;
  text += ".";
  const auto column = static_cast<uint16_t>(static_cast<uint16_t>(kMaxColumns - text.size()) / 2 + 2);
  // A name too long for the row gives a column past the screen; the text then goes
  // where the cursor stands. Passed on as a signed column, such a value could turn
  // negative and be taken as a position.
  if (column <= kMaxColumns) DoorGotoXY(static_cast<int16_t>(column), static_cast<int16_t>(ConWhereY()));
  DoorWriteLn(text);
  DoorWriteLn("");
}

void ShowTitle() {
  for (const char* line : {"", "", kTitleLine, kCreditLine, kMakerLine, ""}) DoorWriteLn(line);
  Delay(kTitlePauseMs);
}

}  // namespace

void DoorMainStartup() {
  door = DoorMainState{};
  quitFlag = false;
}

void DiskMotorWait() {
  if (!MotorsRunning()) return;
  uint32_t deadline = BiosTicks() + kMotorWaitTicks;
  if (deadline > kMotorDeadlineWrap) deadline -= kMotorDeadlineWrap;
  while (MotorsRunning() && BiosTicks() < deadline) {
  }
}

void GetDropFileName() {
  // A door server's caller names himself in the RLogin handshake instead.
  if (ParamCount() < 1 && RloginCallWired()) {
    door.rloginCall = true;
    return;
  }
  if (ParamCount() < 1) {
    ConClrScr();
    for (const char* line : {kTitleLine, kCreditLine, kMakerLine, ""}) ConNoticeLn(line);
    for (const char* line : kUsageLines) ConNoticeLn(line);
    Halt(0);
  }
  door.dropPath = ParamStr(1);
}

void RunDoor() {
  Randomize();
  GetDropFileName();
  if (!(door.rloginCall ? OpenRloginCall() : OpenDropFileCall())) return;
  if (!dropInfo.localMode && !dropInfo.ansiEnabled) {
    ShowNeedsAnsi();
    return;
  }
  DoorLimitsBegin(ShowFarewell);
  LoadScores();
  ShowTitle();
  quitFlag = false;
  DrawStatusLine();
  DoorLimitScrolling();
  RunMainMenu();
  ShowFarewell();
}

void DrawStatusLine() {
  ConSetWindow(1, 1, kMaxColumns, kScreenRows);
  ConGotoXY(1, kStatusRow);
  ConTextColor(kBlack);
  ConTextBackground(kLightGray);

  Text tail = Separator();
  tail += "#";
  tail += DecimalText(dropInfo.userNumber);
  tail += Separator();
  tail += dropInfo.localMode ? Text("LOCAL") : DecimalText(dropInfo.baudRate);
  tail += " @ ";
  tail += DecimalText(dropInfo.comPort);
  tail += Separator();
  // The alias is cut so that the line ends before the next field: it never runs under
  // the time left or "F10 To Chat", nor wraps at the screen's last cell and scrolls it.
  const int room = (DoorTimeLimited() ? kTimeLeftFirstColumn : kChatHintColumn) - 1;
  Text alias = PrintableName(dropInfo.alias);
  alias.Truncate(room - Separator().size() - tail.size());
  Text line = Separator() + alias + tail;
  line.Truncate(room);

  ConWrite(line);
  ConClrEol();
  ConGotoXY(kChatHintColumn, kStatusRow);
  ConWrite("F10 To Chat");
  ConSetWindow(1, 1, kMaxColumns, kWindowRows);
  ConTextColor(kTextColor);
  ConTextBackground(kTextBackground);
  DoorShowTimeLeft();
}

void ShowInstructions() {
  TextFile file;
  int error = TextOpenRead(file, kInstructionsFile);
  if (error != kDosOk) RunError(error, "ShowInstructions");
  DoorColor(kTextColor, kTextBackground);
  DoorClearScreen();
  Text line;
  while (error == kDosOk && !TextEof(file)) {
    error = TextReadLine(file, line);
    if (error == kDosOk) DoorWriteLn(line);
  }
  error = FirstError(error, TextClose(file));
  if (error != kDosOk) RunError(error, "ShowInstructions");
  PressAnyKey();
}

void ShowFarewell() {
  DoorLimitsStop();
  DoorColor(kTextColor, kTextBackground);
  DoorClearScreen();
  ShowAnsiFile(kFarewellScreen, true);

  WriteReturningLine();

  // Take the status line off, so the BBS gets its screen back whole.
  const int x = ConWhereX();
  const int y = ConWhereY();
  ConSetWindow(1, 1, kMaxColumns, kScreenRows);
  ConGotoXY(1, kStatusRow);
  ConClrEol();
  ConGotoXY(x, y);
  DoorFreeScrolling();
}

void ShowNeedsAnsi() {
  for (const char* line : kNeedsAnsiLines) DoorWriteLn(line);
  WriteReturningLine();
}
