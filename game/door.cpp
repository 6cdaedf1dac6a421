// The program body: the start-up wait for the diskette motors, the command line, the
// title, the sysop's status line, the main menu, the instructions and the farewell.
#include "game/door.h"

#include "doorkit/call.h"
#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "doorkit/rlogin_call.h"
#include "doorkit/screenfile.h"
#include "doorkit/statusline.h"
#include "game/codegame.h"
#include "game/prompts.h"
#include "game/scores.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/line_info.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"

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

constexpr int16_t kTextColor = kLightGray;
constexpr int16_t kTextBackground = kBlack;

constexpr const char* kInstructionsFile = "TESSIV.INS";
constexpr const char* kMenuScreen = "TESSIVM.ANS";

enum MenuChoice : uint8_t { kMenuPlay = 'P', kMenuScores = 'V', kMenuInstructions = 'I', kMenuQuit = 'Q' };

struct DoorMainState {
  Text dropPath;
  bool rloginCall = false;  // no drop file: the RLogin handshake names the caller
  ExitHandler nextExitHandler = nullptr;  // the chain after the call's end line
};
DoorMainState door;

bool MotorsRunning() { return (peekb(kBiosDataSegment, kBiosMotorStatus) & kMotorRunningMask) != 0; }

bool IsMenuChoice(uint8_t key) {
  return key == kMenuPlay || key == kMenuScores || key == kMenuInstructions || key == kMenuQuit;
}

uint8_t ReadMenuChoice() { return ReadUpperKeyUntil(PromptKey, IsMenuChoice); }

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
  if (OpenRemote()) return true;
  // A line that cannot be used leaves nothing to serve; the sysop's log says why.
  if (!dropInfo.localMode) {
    LogMessage((Text("COM") + DecimalText(dropInfo.comPort) + Text(": no line to the caller; the door ends.")).view());
  }
  return false;
}

void ShowTitle() {
  for (const char* line : {"", "", kTitleLine, kCreditLine, kMakerLine, ""}) DoorWriteLn(line);
  Delay(kTitlePauseMs);
}

struct EndName {
  CallEndReason reason;
  const char* name;
};
constexpr EndName kEndNames[] = {
    {CallEndReason::kQuit, "quit"}, {CallEndReason::kCarrierLost, "hang-up"}, {CallEndReason::kTimeUp, "time"},
    {CallEndReason::kIdle, "idle"}, {CallEndReason::kSysop, "sysop"},
};

// How the call ended, for the log: its own reason, else the signal that ended it from a
// wait, else what the line says (the plain-text notice to a caller without ANSI).
Text CallEndText() {
  if (ExitCode() != 0) return Text("error, exit code ") + DecimalText(ExitCode());
  const CallEndReason reason = CallHowEnded();
  for (const EndName& end : kEndNames) {
    if (end.reason == reason) return Text(end.name);
  }
  if (const char* signal = RuntimeEndSignalName()) {
    return std::string_view(signal) == "SIGHUP" ? Text("hang-up") : Text("signal ") + Text(signal);
  }
  return !dropInfo.localMode && !ComCarrier() ? Text("hang-up") : Text("quit");
}

// First in the exit chain once the call is on, so that every end of it is logged.
void LogCallEnd() {
  LogEvent((Text("Call ends: ") + CallEndText()).view());
  SetExitHandler(door.nextExitHandler);
}

void LogCallStart() {
  Text line("Call begins: \"");
  line += PrintableName(dropInfo.alias);
  line += "\", node ";
  line += DecimalText(dropInfo.node);
  if (dropInfo.localMode) {
    line += ", local";
  } else {
    line += ", COM";
    line += DecimalText(dropInfo.comPort);
    line += " on ";
    line += LineDescription(dropInfo.comPort);
  }
  LogEvent(line.view());
  door.nextExitHandler = GetExitHandler();
  SetExitHandler(LogCallEnd);
}

}  // namespace

void DoorMainStartup() {
  door = DoorMainState{};
  quitFlag = false;
}

void GameStartup() {
  DoorMainStartup();
  PromptsStartup();
  CodeGameStartup();
  ScoresStartup();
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
    Halt(kExitNormal);
  }
  door.dropPath = ParamStr(1);
}

void RunDoor() {
  Randomize();
  GetDropFileName();
  if (!(door.rloginCall ? OpenRloginCall() : OpenDropFileCall())) return;
  LogCallStart();
  if (!dropInfo.localMode && !dropInfo.ansiEnabled) {
    ShowNeedsAnsi();
    return;
  }
  CallBegin();
  LoadScores();
  CheckScoresWritable();
  ShowTitle();
  quitFlag = false;
  DrawStatusLine();
  DoorLimitScrolling();
  RunMainMenu();
  ShowFarewell();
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

void ShowNeedsAnsi() {
  for (const char* line : kNeedsAnsiLines) DoorWriteLn(line);
  WriteReturningLine();
}
