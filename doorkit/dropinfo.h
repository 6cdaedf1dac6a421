#pragma once
// The record of caller, line and BBS facts from the drop file, and its two readers.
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
};

// The one record, read everywhere, written by the readers and by DoorInit.
extern DropInfo dropInfo;

// Every field 0, false or empty (DoorInit then sets localMode).
void DropInfoReset();

// Fill dropInfo from the file, or end the program with the drop-file message.
void ReadChainTxt(const Text& path);
void ReadDoorSys(const Text& path);

Text UpperString(const Text& text);
