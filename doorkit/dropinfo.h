#pragma once
// The record of caller, line and BBS facts from the drop file, and its readers: DOOR.SYS,
// CHAIN.TXT, DOOR32.SYS and DORINFOn.DEF.
#include <cstdint>

#include "platform/text.h"

struct DropInfo {
  int16_t userNumber;
  Text alias;
  Text realName;
  Text callsign;
  uint16_t age;
  Text sex;
  Text gold;
  Text lastOnDate;
  uint16_t screenWidth;
  uint16_t screenLength;
  int32_t securityLevel;
  bool coSysop;
  bool sysop;
  bool ansiEnabled;
  bool remote;
  double secondsLeft;  // 0 (none given) up to 2^31 - 1, whatever the file says
  Text gfilesDir;
  Text dataDir;
  Text logFile;
  bool localMode;
  uint16_t baudRate;
  // The rate as the drop file gives it, for the status line: the 16-bit field cannot hold
  // today's rates (115200), and a call the sysop made remote has one only here.
  uint32_t shownRate;
  uint16_t comPort;
  Text bbsName;
  Text sysopName;
  int32_t logonTime;
  int32_t secondsOn;
  int32_t uploadKb;
  int32_t uploads;
  int32_t downloadKb;
  int32_t downloads;
  Text parity;
  int32_t wwivNode;
  uint16_t node;
  uint16_t lockedRate;
  // DOOR32.SYS comm type 2: the caller is on a connected socket that the BBS hands over
  // as this open descriptor (negative: it handed none over).
  bool socketLine;
  int32_t socketHandle;
};

// The one record, read everywhere, written by the readers and by DoorInit.
extern DropInfo dropInfo;

// Every field 0, false or empty (DoorInit then sets localMode).
void DropInfoReset();

// Fill dropInfo from the file, or end the program with the drop-file message.
void ReadChainTxt(const Text& path);
void ReadDoorSys(const Text& path);
void ReadDoor32Sys(const Text& path);
void ReadDorinfoDef(const Text& path);

// The formats known by their file name (the last part of an upper-cased path):
// DOOR32.SYS, and DORINFO.DEF or DORINFOn.DEF for one digit or letter n.
bool IsDoor32SysName(const Text& upperPath);
bool IsDorinfoDefName(const Text& upperPath);

// Tells the machine which line the drop file just read names, before the port is opened:
// the socket DOOR32.SYS hands over, or for a call it says is local the line the sysop
// gave such calls, which makes the call a remote one on COM1.
void UseDropFileLine();

Text UpperString(const Text& text);
