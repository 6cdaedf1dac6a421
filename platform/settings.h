#pragma once
// Every TESSIV_* setting is read here: from the environment, or, where the environment
// does not set it, from the settings file in the door folder (the current directory).
// Some BBSes clear or replace a door's environment; the file is the sysop's way round it.
//
// The file: one `KEY=value` a line, blanks around either ignored, `#` starts a comment
// line, empty lines skipped. A line that is not that, names a key no layer knows, has no
// value or sets a key twice is named with its file and line number (in the log, or on
// standard error before there is one) and is not used; the rest of the file still is.
//
// Each layer keeps a table of its own keys (a SettingTable at namespace scope), so the
// store knows every key before main runs and the file's unknown keys are named as it is
// read.
#include <cstdint>
#include <span>
#include <string_view>

constexpr const char* kSettingsFileName = "TESSIV.CFG";

// A key with, for a number, its default and range (a text key leaves them 0). A name that
// ends in '*' stands for a family of text keys, one for each ending (TESSIV_RLOGIN_SECRET_*):
// each is read with a SettingKey of its whole name.
struct SettingKey {
  const char* name;
  int32_t fallback = 0;
  int32_t min = 0;
  int32_t max = 0;
};

class SettingTable {
 public:
  explicit SettingTable(std::span<const SettingKey> keys);
  std::span<const SettingKey> keys;
  const SettingTable* next;
};

// Reads the settings file from the current directory (a missing one is no error). Called
// by the runtime's start-up before the machine is wired; a second call reads it again.
// What it finds wrong waits for SettingsReportTo, so that the log the file names gets it.
void SettingsStartup();
// Where the store's messages go from now on, those that wait first; nullptr: standard
// error. The log's start-up hands its own.
using SettingsSink = void (*)(std::string_view line);
void SettingsReportTo(SettingsSink sink);
// Tests: reads the file at path instead (nullptr: no file).
void SettingsReadFile(const char* path);

// The key's value: the environment's when it is set there, else the file's, else nullptr.
const char* SettingText(const SettingKey& key);
// A number key: unset gives the default. Anything but decimal digits is named and gives
// the default; a number outside the range is named and gives the nearer
// bound.
int32_t SettingNumber(const SettingKey& key);
// Names a bad value, with where it came from:
// `TESSIV.CFG line 3: TESSIV_COM2: cannot use "tcp:x": bad port`, or without the file and
// line when the value is the environment's.
[[gnu::format(printf, 2, 3)]] void SettingComplain(const SettingKey& key, const char* format, ...);
