// The drop-file readers. Every file is read top to bottom with one text file whose
// first error sticks, so a reader runs to its last line and tests for failure once.
#include "doorkit/dropinfo.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/drop_line.h"
#include "platform/runtime.h"
#include "platform/timer.h"

DropInfo dropInfo;

namespace {

constexpr int kCodeFieldLength = 10;  // flag and code fields look at this much of their line
// DOOR.SYS line 1 is "COMn:": the port number sits between the name and the colon.
constexpr int kPortPrefixLength = 3;

constexpr uint16_t kDoorSysScreenWidth = 80;
constexpr int kSecondsPerMinute = 60;
// Every number a field of DOOR32.SYS or DORINFOn.DEF holds stays far below this; a longer
// run of digits stops here rather than overflowing.
constexpr int64_t kNumberCeiling = int64_t{1} << 53;

// DOOR32.SYS line 1.
constexpr int64_t kCommLocal = 0;
constexpr int64_t kCommSerial = 1;
constexpr int64_t kCommTelnet = 2;
constexpr uint16_t kSocketCom = 1;      // the port a handed-over socket is served on
constexpr int64_t kEmulationAnsi = 1;   // line 10: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MaxGfx

// DORINFOn.DEF line 10: 0 none, 1 ANSI, 2 ANSI with colour.
constexpr int64_t kGraphicsAnsi = 1;
constexpr int64_t kGraphicsAnsiColour = 2;

constexpr std::string_view kComPrefix = "COM";
constexpr std::string_view kDoor32Name = "DOOR32.SYS";
constexpr std::string_view kDorinfoStem = "DORINFO";
constexpr std::string_view kDorinfoExtension = ".DEF";
// The time left is kept within what a count in whole 32-bit seconds can hold, since BBSes
// write huge numbers for "unlimited"; a negative one is taken as none given.
constexpr double kMaxSecondsLeft = std::numeric_limits<int32_t>::max();
constexpr uint16_t kChainLocalBaud = 9600;

// A birth date MM/DD/YY (or MM-DD-YY), positions counted from 0.
constexpr int kDateLength = 8;
constexpr int kDateMonthAt = 0;
constexpr int kDateFirstSeparatorAt = 2;
constexpr int kDateDayAt = 3;
constexpr int kDateSecondSeparatorAt = 5;
constexpr int kDateYearAt = 6;
constexpr int kMonthsPerYear = 12;
constexpr int kMaxDay = 31;
constexpr int kYearsPerCentury = 100;
constexpr int kCentury1900 = 1900;
constexpr int kCentury2000 = 2000;
constexpr int kLongestDropFileLines = 52;  // DOOR.SYS
constexpr int kLineEndBytes = 2;           // CR LF
constexpr int64_t kLongestDropFileBytes = kLongestDropFileLines * (Text::kCapacity + kLineEndBytes);

// One drop file being read, with its failure message. error is the reader's own first
// failure (a malformed line), kept beside the file's.
struct DropReader {
  TextFile file;
  Text message;
  int error = kDosOk;
};

template <typename T>
T Clamped(int64_t value) {
  // A number too large for its field keeps the nearest value the field can hold rather
  // than wrapping into a different one (a 115200 baud line must not read as 49664).
  if (value < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

double ClampedSeconds(double seconds) {
  if (!(seconds > 0.0)) return 0.0;  // negative, zero or not a number
  return seconds < kMaxSecondsLeft ? seconds : kMaxSecondsLeft;
}

bool IsDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }

int DigitValue(uint8_t ch) { return ch - '0'; }

bool IsBlank(uint8_t ch) { return ch == ' ' || ch == '\t'; }

void Fail(DropReader& reader, int error) {
  if (reader.error == kDosOk) reader.error = error;
}

// The digits from text[at] on, saturating; at moves past them. False when there are none.
bool TakeDigits(std::string_view text, size_t& at, int64_t& value) {
  const size_t start = at;
  value = 0;
  for (; at < text.size() && IsDigit(static_cast<uint8_t>(text[at])); ++at) {
    value = std::min(value * 10 + DigitValue(static_cast<uint8_t>(text[at])), kNumberCeiling);
  }
  return at > start;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(static_cast<uint8_t>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && IsBlank(static_cast<uint8_t>(text.back()))) text.remove_suffix(1);
  return text;
}

// A number alone on its line, blanks around it allowed; an empty line is 0.
bool ParseLineInteger(std::string_view line, int64_t& value) {
  std::string_view text = Trimmed(line);
  value = 0;
  if (text.empty()) return true;
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') ++at;
  if (!TakeDigits(text, at, value) || at != text.size()) return false;
  if (negative) value = -value;
  return true;
}

// Lenient conversion of a flag or code field: leading blanks skipped, then an optional
// sign and digits filling the rest of the text; anything else is 0.
int64_t LenientInteger(const Text& text) {
  int i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return 0;
    value = value * 10 + DigitValue(text[i]);
  }
  return negative ? -value : value;
}

// The same for a number with an optional fraction.
double LenientReal(const Text& text) {
  int i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  double sign = 1.0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? -1.0 : 1.0;
  double value = 0.0;
  int digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) value = value * 10.0 + DigitValue(text[i]);
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits, scale /= 10.0) value += scale * DigitValue(text[i]);
  }
  return digits > 0 && i == text.size() ? sign * value : 0.0;
}

Text ReadTextField(DropReader& reader) {
  Text line;
  // Past the last line a text field is empty; that is a short file, not a failure.
  if (!TextEof(reader.file)) TextReadLine(reader.file, line);
  return line;
}

void SkipLines(DropReader& reader, int count) {
  for (int i = 0; i < count; ++i) ReadTextField(reader);
}

Text ReadCodeField(DropReader& reader) {
  Text text = ReadTextField(reader);
  text.Truncate(kCodeFieldLength);
  return text;
}

int64_t ReadCodeInteger(DropReader& reader) { return LenientInteger(ReadCodeField(reader)); }

bool ReadFlag(DropReader& reader) { return ReadCodeInteger(reader) == 1; }

int64_t ReadNumber(DropReader& reader) {
  int64_t value = 0;
  TextReadInteger(reader.file, value);
  return value;
}

double ReadRealNumber(DropReader& reader) {
  double value = 0.0;
  TextReadReal(reader.file, value);
  return value;
}

void OpenDrop(DropReader& reader, const Text& path, const Text& message) {
  reader.message = message;
  // No format holds more than DOOR.SYS's lines at their longest: a bigger file is never
  // read past that (a sparse one of 200 GB took minutes at full CPU, deaf to SIGTERM).
  TextOpenReadAtMost(reader.file, path, kLongestDropFileBytes);
}

// Closes the file; any error met on the way ends the program before the line is opened.
void CloseDrop(DropReader& reader) {
  int error = TextClose(reader.file);
  if (error == kDosOk) error = reader.error;
  if (error == kDosOk) return;
  ConNotice(reader.message);
  Halt(error);
}

// --- DOOR32.SYS and DORINFOn.DEF: one field a line, each line read on its own, so a
// blank or missing line never shifts the lines after it.

// A line the format cannot do without: a file that ends before it is cut short.
Text ReadNeededLine(DropReader& reader) {
  if (TextEof(reader.file)) Fail(reader, kDosReadPastEnd);
  return ReadTextField(reader);
}

int64_t LineInteger(DropReader& reader, const Text& line) {
  int64_t value = 0;
  if (!ParseLineInteger(line.view(), value)) Fail(reader, kDosInvalidNumber);
  return value;
}

int64_t ReadLineInteger(DropReader& reader) { return LineInteger(reader, ReadTextField(reader)); }

// A number the format cannot do without: a blank line is no number here.
int64_t ReadNeededInteger(DropReader& reader) {
  const Text line = ReadNeededLine(reader);
  if (Trimmed(line.view()).empty()) Fail(reader, kDosInvalidNumber);
  return LineInteger(reader, line);
}

double ReadMinutesLeft(DropReader& reader) {
  return ClampedSeconds(static_cast<double>(ReadLineInteger(reader)) * kSecondsPerMinute);
}

// A name, without the blanks some BBSes pad it with.
Text ReadName(DropReader& reader) { return Text(Trimmed(ReadTextField(reader).view())); }

Text JoinedName(const Text& first, const Text& last) {
  if (last.empty()) return first;
  Text name = first;
  name.Append(' ').Append(last);
  return name;
}

// The last part of a path.
std::string_view FileName(const Text& path) {
  std::string_view whole = path.view();
  const size_t slash = whole.rfind('/');
  return slash == std::string_view::npos ? whole : whole.substr(slash + 1);
}

bool IsDigitOrLetter(uint8_t ch) { return IsDigit(ch) || (ch >= 'A' && ch <= 'Z'); }

Text DropMessage(const Text& path) {
  Text message("Error Reading ");
  message.Append(UpperString(Text(FileName(path))));
  message += "... Aborting.";
  return message;
}

void SetRate(int64_t rate) {
  dropInfo.baudRate = Clamped<uint16_t>(rate);
  dropInfo.shownRate = Clamped<uint32_t>(rate);
}

void SetCallLocal() {
  dropInfo.localMode = true;
  dropInfo.remote = false;
  dropInfo.comPort = 0;
}

void SetCallRemote(uint16_t comPort) {
  dropInfo.localMode = false;
  dropInfo.remote = true;
  dropInfo.comPort = comPort;
}

// Port 0 is a local call.
void SetCallOnPort(uint16_t comPort) {
  if (comPort == 0) {
    SetCallLocal();
  } else {
    SetCallRemote(comPort);
  }
}

// Lines 1 and 2: where the caller is.
void ReadDoor32Line(DropReader& reader) {
  const int64_t commType = ReadNeededInteger(reader);
  const int64_t handle = ReadNeededInteger(reader);
  switch (commType) {
    case kCommLocal: SetCallLocal(); break;
    case kCommSerial:
      // The handle is the port number here; 0 for a local call, as BBSes on Linux write it.
      SetCallOnPort(Clamped<uint16_t>(handle));
      break;
    case kCommTelnet:
      SetCallRemote(kSocketCom);
      dropInfo.socketLine = true;
      dropInfo.socketHandle = Clamped<int32_t>(handle);
      break;
    default: Fail(reader, kDosInvalidNumber); break;
  }
}

void ReadDoor32Body(DropReader& reader) {
  ReadDoor32Line(reader);                                                 // 1-2
  SetRate(ReadLineInteger(reader));                                       // 3
  ReadTextField(reader);                                                  // 4: the BBS software, not the board's name
  dropInfo.userNumber = Clamped<int16_t>(ReadLineInteger(reader));        // 5
  dropInfo.realName = ReadName(reader);                                   // 6
  dropInfo.alias = ReadName(reader);                                      // 7
  dropInfo.securityLevel = Clamped<int32_t>(ReadLineInteger(reader));     // 8
  dropInfo.secondsLeft = ReadMinutesLeft(reader);                         // 9
  dropInfo.ansiEnabled = ReadLineInteger(reader) >= kEmulationAnsi;       // 10
  dropInfo.node = Clamped<uint16_t>(ReadLineInteger(reader));             // 11
}

// DORINFOn.DEF line 4: COMn (COM0 for a local call), or the bare number.
void ReadDorinfoPort(DropReader& reader) {
  const Text line = ReadNeededLine(reader);
  std::string_view port = Trimmed(line.view());
  if (port.size() >= kComPrefix.size() && UpperString(Text(port.substr(0, kComPrefix.size()))) == Text(kComPrefix)) {
    port.remove_prefix(kComPrefix.size());
  }
  if (!port.empty() && port.back() == ':') port.remove_suffix(1);
  int64_t number = 0;
  if (port.empty() || !ParseLineInteger(port, number) || number < 0) {
    Fail(reader, kDosInvalidNumber);
    return;
  }
  SetCallOnPort(Clamped<uint16_t>(number));
}

// DORINFOn.DEF line 5: the rate first, as in "38400 BAUD,N,8,1"; the rest is the line
// format, which the door sets itself.
void ReadDorinfoBaud(DropReader& reader) {
  Text line = ReadTextField(reader);
  std::string_view text = Trimmed(line.view());
  size_t at = 0;
  int64_t rate = 0;
  if (!text.empty() && !TakeDigits(text, at, rate)) Fail(reader, kDosInvalidNumber);
  SetRate(rate);
}

void ReadDorinfoBody(DropReader& reader) {
  dropInfo.bbsName = ReadName(reader);                                    // 1
  const Text sysopFirst = ReadName(reader);                               // 2
  dropInfo.sysopName = JoinedName(sysopFirst, ReadName(reader));          // 3
  ReadDorinfoPort(reader);                                                // 4
  ReadDorinfoBaud(reader);                                                // 5
  ReadTextField(reader);                                                  // 6: network
  const Text first = ReadName(reader);                                    // 7
  dropInfo.alias = JoinedName(first, ReadName(reader));                   // 8
  dropInfo.realName = dropInfo.alias;
  ReadTextField(reader);                                                  // 9: location
  const int64_t graphics = ReadLineInteger(reader);                       // 10
  dropInfo.ansiEnabled = graphics == kGraphicsAnsi || graphics == kGraphicsAnsiColour;
  dropInfo.securityLevel = Clamped<int32_t>(ReadLineInteger(reader));     // 11
  dropInfo.secondsLeft = ReadMinutesLeft(reader);                         // 12
  // Line 13, the FOSSIL flag, says how a DOS door would reach the port: nothing here.
}

bool ParseTwoDigits(const Text& text, int at, int& value) {
  if (!IsDigit(text[at]) || !IsDigit(text[at + 1])) return false;
  value = DigitValue(text[at]) * 10 + DigitValue(text[at + 1]);
  return true;
}

bool IsDateSeparator(uint8_t ch) { return ch == '/' || ch == '-'; }

// Whole years from a MM/DD/YY birth date to today; 0 when the date does not parse. A
// two-digit year up to this year's own counts as this century, any later one as the last.
uint16_t AgeFromBirthDate(const Text& date) {
  if (date.size() != kDateLength) return 0;
  if (!IsDateSeparator(date[kDateFirstSeparatorAt]) || date[kDateSecondSeparatorAt] != date[kDateFirstSeparatorAt]) {
    return 0;
  }
  int month = 0;
  int day = 0;
  int year = 0;
  if (!ParseTwoDigits(date, kDateMonthAt, month) || !ParseTwoDigits(date, kDateDayAt, day) ||
      !ParseTwoDigits(date, kDateYearAt, year)) {
    return 0;
  }
  if (month < 1 || month > kMonthsPerYear || day < 1 || day > kMaxDay) return 0;
  DosDate today = GetDate();
  year += year <= today.year % kYearsPerCentury ? kCentury2000 : kCentury1900;
  int age = today.year - year;
  if (today.month < month || (today.month == month && today.day < day)) --age;
  return age < 0 ? 0 : static_cast<uint16_t>(age);
}

// DOOR.SYS line 1 without its first three characters and its last one.
Text PortText(const Text& line) {
  Text port;
  for (int i = kPortPrefixLength; i < line.size() - 1; ++i) port.Append(line[i]);
  return port;
}

// The fields that DOOR.SYS, DOOR32.SYS and DORINFOn.DEF do not hold.
void SetFieldsTheFileLacks() {
  dropInfo.callsign.Clear();
  dropInfo.gold = "0";
  dropInfo.screenWidth = kDoorSysScreenWidth;
  dropInfo.sex.Clear();
  dropInfo.sex.Append(kNul);
  dropInfo.coSysop = false;
  dropInfo.sysop = false;
  dropInfo.logFile.Clear();
  dropInfo.logonTime = 0;
  dropInfo.secondsOn = 0;
  dropInfo.parity = "N";
  dropInfo.wwivNode = 0;
  dropInfo.bbsName = "The BBS";
}

// DOOR32.SYS and DORINFOn.DEF: what the file lacks first, then its lines over it.
void ReadLinePerFieldFile(const Text& path, void (*body)(DropReader&)) {
  DropReader reader;
  OpenDrop(reader, path, DropMessage(path));
  SetFieldsTheFileLacks();
  body(reader);
  CloseDrop(reader);
}

void ReadDoorSysLine1And2(DropReader& reader) {
  Text port = PortText(ReadCodeField(reader));
  dropInfo.comPort = Clamped<uint16_t>(LenientInteger(port));
  if (port != "0" && dropInfo.comPort != 0) {
    dropInfo.localMode = false;
    dropInfo.remote = true;
    SetRate(ReadNumber(reader));
  } else {
    dropInfo.localMode = true;
    dropInfo.remote = false;
    dropInfo.baudRate = 0;
    // Read for the status line only, for a call the sysop made remote; a local call's
    // line 2 may hold anything.
    dropInfo.shownRate = Clamped<uint32_t>(ReadCodeInteger(reader));
  }
}

void ReadDoorSysBody(DropReader& reader) {
  SkipLines(reader, 1);                                               // 3
  dropInfo.node = Clamped<uint16_t>(ReadNumber(reader));              // 4
  dropInfo.lockedRate = Clamped<uint16_t>(ReadNumber(reader));        // 5
  SkipLines(reader, 4);                                               // 6-9
  dropInfo.realName = ReadTextField(reader);                          // 10
  SkipLines(reader, 4);                                               // 11-14
  dropInfo.securityLevel = Clamped<int32_t>(ReadNumber(reader));      // 15
  SkipLines(reader, 1);                                               // 16
  dropInfo.lastOnDate = ReadTextField(reader);                        // 17
  dropInfo.secondsLeft = ClampedSeconds(ReadRealNumber(reader));      // 18
  SkipLines(reader, 1);                                               // 19
  dropInfo.ansiEnabled = ReadCodeField(reader) == "GR";               // 20
  dropInfo.screenLength = Clamped<uint16_t>(ReadNumber(reader));      // 21
  SkipLines(reader, 4);                                               // 22-25
  dropInfo.userNumber = Clamped<int16_t>(ReadNumber(reader));         // 26
  SkipLines(reader, 1);                                               // 27
  dropInfo.uploads = Clamped<int32_t>(ReadNumber(reader));            // 28
  dropInfo.downloads = Clamped<int32_t>(ReadNumber(reader));          // 29
  SkipLines(reader, 2);                                               // 30-31
  dropInfo.age = AgeFromBirthDate(ReadCodeField(reader));             // 32
  dropInfo.dataDir = ReadTextField(reader);                           // 33
  dropInfo.gfilesDir = ReadTextField(reader);                         // 34
  dropInfo.sysopName = ReadTextField(reader);                         // 35
  dropInfo.alias = ReadTextField(reader);                             // 36
  SkipLines(reader, 11);                                              // 37-47
  dropInfo.uploadKb = Clamped<int32_t>(ReadNumber(reader));           // 48
  dropInfo.downloadKb = Clamped<int32_t>(ReadNumber(reader));         // 49
}

void ReadChainCaller(DropReader& reader) {
  dropInfo.userNumber = Clamped<int16_t>(ReadNumber(reader));         // 1
  dropInfo.alias = ReadTextField(reader);                             // 2
  dropInfo.realName = ReadTextField(reader);                          // 3
  dropInfo.callsign = ReadTextField(reader);                          // 4
  dropInfo.age = Clamped<uint16_t>(ReadNumber(reader));               // 5
  dropInfo.sex = ReadTextField(reader);                               // 6
  dropInfo.gold = ReadTextField(reader);                              // 7
  dropInfo.lastOnDate = ReadTextField(reader);                        // 8
  dropInfo.screenWidth = Clamped<uint16_t>(ReadNumber(reader));       // 9
  dropInfo.screenLength = Clamped<uint16_t>(ReadNumber(reader));      // 10
  dropInfo.securityLevel = Clamped<int32_t>(ReadNumber(reader));      // 11
  dropInfo.coSysop = ReadFlag(reader);                                // 12
  dropInfo.sysop = ReadFlag(reader);                                  // 13
  dropInfo.ansiEnabled = ReadFlag(reader);                            // 14
  dropInfo.remote = ReadFlag(reader);                                 // 15
  dropInfo.secondsLeft = ClampedSeconds(LenientReal(ReadCodeField(reader)));  // 16
  dropInfo.gfilesDir = ReadTextField(reader);                         // 17
  dropInfo.dataDir = ReadTextField(reader);                           // 18
  dropInfo.logFile = ReadTextField(reader);                           // 19
}

// CHAIN.TXT line 20: "KB" or "0" for a local call, else the caller's bit rate.
void ReadChainLine(DropReader& reader) {
  Text rate = ReadCodeField(reader);
  dropInfo.localMode = rate == "KB" || rate == "0";
  SetRate(dropInfo.localMode ? kChainLocalBaud : LenientInteger(rate));
}

void ReadChainBbs(DropReader& reader) {
  dropInfo.comPort = Clamped<uint16_t>(ReadNumber(reader));           // 21
  dropInfo.bbsName = ReadTextField(reader);                           // 22
  dropInfo.sysopName = ReadTextField(reader);                         // 23
  dropInfo.logonTime = Clamped<int32_t>(ReadNumber(reader));          // 24
  dropInfo.secondsOn = Clamped<int32_t>(ReadNumber(reader));          // 25
  dropInfo.uploadKb = Clamped<int32_t>(ReadCodeInteger(reader));      // 26
  dropInfo.uploads = Clamped<int32_t>(ReadCodeInteger(reader));       // 27
  dropInfo.downloadKb = Clamped<int32_t>(ReadCodeInteger(reader));    // 28
  dropInfo.downloads = Clamped<int32_t>(ReadCodeInteger(reader));     // 29
  dropInfo.parity = ReadTextField(reader);                            // 30
  ReadFlag(reader);                                                   // 31
  dropInfo.wwivNode = Clamped<int32_t>(ReadNumber(reader));           // 32
}

}  // namespace

void DropInfoReset() { dropInfo = DropInfo{}; }

void ReadChainTxt(const Text& path) {
  DropReader reader;
  OpenDrop(reader, path, Text("Error Reading CHAIN.TXT... Aborting."));
  ReadChainCaller(reader);
  ReadChainLine(reader);
  ReadChainBbs(reader);
  CloseDrop(reader);
}

void ReadDoorSys(const Text& path) {
  DropReader reader;
  OpenDrop(reader, path, Text("Error Reading DOOR.SYS... Aborting."));
  dropInfo.localMode = true;
  ReadDoorSysLine1And2(reader);
  ReadDoorSysBody(reader);
  CloseDrop(reader);
  SetFieldsTheFileLacks();
}

void ReadDoor32Sys(const Text& path) { ReadLinePerFieldFile(path, ReadDoor32Body); }

void ReadDorinfoDef(const Text& path) { ReadLinePerFieldFile(path, ReadDorinfoBody); }

bool IsDoor32SysName(const Text& upperPath) { return FileName(upperPath) == kDoor32Name; }

bool IsDorinfoDefName(const Text& upperPath) {
  std::string_view name = FileName(upperPath);
  if (!name.starts_with(kDorinfoStem) || !name.ends_with(kDorinfoExtension)) return false;
  const size_t middle = name.size() - kDorinfoStem.size() - kDorinfoExtension.size();
  return middle == 0 || (middle == 1 && IsDigitOrLetter(static_cast<uint8_t>(name[kDorinfoStem.size()])));
}

void UseDropFileLine() {
  DropLineKind kind = dropInfo.socketLine  ? DropLineKind::kSocket
                      : dropInfo.localMode ? DropLineKind::kLocal
                                           : DropLineKind::kComPort;
  const uint16_t port = MachineUseDropLine(kind, dropInfo.comPort, dropInfo.socketHandle);
  // Only a local call changes: it becomes a remote one on the line the sysop gave it.
  if (kind == DropLineKind::kLocal && port != 0) SetCallRemote(port);
}

Text UpperString(const Text& text) {
  Text upper;
  for (int i = 0; i < text.size(); ++i) {
    uint8_t ch = text[i];
    upper.Append(ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch);
  }
  return upper;
}
