// The sysop's score tool: the top ten read and written under the door's own lock, and the
// score bulletin in three forms.
#include "sysop/scoretool.h"

#include <algorithm>
#include <string_view>

#include "doorkit/output.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/time_units.h"
#include "platform/timer.h"

namespace {

// Room for a name in the bulletin's row, which ends before the tries as on the door's screen.
constexpr int kBulletinNameWidth = 41;
// A door server's caller is "name@TAG" in the name field, the tag as the door takes it: up
// to 16 capital letters and digits. The league bulletin gives the tag its own column, out of
// the name's room.
constexpr int kTagMax = 16;
constexpr int kLeagueNameWidth = kBulletinNameWidth - kTagMax - 1;
constexpr char kTagMark = '@';

constexpr const char* kTitle = "Tessiv - Top Ten Code Breakers";
constexpr const char* kLeagueTitle = "Tessiv - Top Ten Code Breakers of the League";
constexpr const char* kTagHeading = "BBS";
constexpr const char* kEmptyLine = "No winners yet.";
constexpr const char* kTextLineEnd = "\r\n";

// How a bulletin for a terminal marks its parts: ANSI colours, or nothing for plain text.
struct TerminalStyle {
  const char* start;
  const char* title;
  const char* heading;
  const char* rank;
  const char* name;
  const char* tag;
  const char* tries;
  const char* end;
};
constexpr TerminalStyle kAnsiStyle = {"\x1b[0m\x1b[2J\x1b[H", "\x1b[1;33m", "\x1b[0;37m", "\x1b[1;37m",
                                      "\x1b[1;36m", "\x1b[0;36m", "\x1b[1;33m", "\x1b[0m"};
constexpr TerminalStyle kPlainStyle = {"", "", "", "", "", "", "", ""};

struct LockTimeout {};

struct ToolState {
  uint64_t lockDeadlineMs = 0;
};
ToolState tool;

// Between the lock's tries: a door may hold it a moment, never for long.
void GiveUpWhenLate() {
  if (TimerNowMs() >= tool.lockDeadlineMs) throw LockTimeout{};
}

std::string DosErrorWords(int error) {
  switch (error) {
    case kDosFileNotFound: return "not found";
    case kDosPathNotFound: return "path not found";
    case kDosAccessDenied: return "access denied";
    case kDosReadPastEnd: return "not a top-ten file (it is shorter than ten records)";
    case kDosWriteError: return "write error (disk full?)";
    default: return "DOS error " + std::to_string(error);
  }
}

ToolResult FileError(const std::string& what, int error) {
  return {kToolExitFileError, what + ": " + DosErrorWords(error)};
}

bool IsEntry(const ScoreEntry& entry) { return entry.tries >= 1 && entry.tries <= kMaxListedTries; }

bool IsTag(std::string_view s) {
  return !s.empty() && s.size() <= static_cast<size_t>(kTagMax) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// What a row shows of an entry: its name shown as text, cut to its column, and for the
// league the tag apart from it (none for a caller of this BBS).
struct Shown {
  std::string name;
  std::string tag;
};

std::string Printable(std::string_view raw, int width) {
  Text text = PrintableName(Text(raw));
  text.Truncate(width);
  return std::string(text.view());
}

Shown Show(const ScoreEntry& entry, BulletinKind kind) {
  std::string_view name(entry.name, entry.nameLength);
  if (kind == BulletinKind::kScores) return {Printable(name, kBulletinNameWidth), ""};
  std::string_view tag;
  const size_t mark = name.rfind(kTagMark);
  if (mark != std::string_view::npos && IsTag(name.substr(mark + 1))) {
    tag = name.substr(mark + 1);
    name = name.substr(0, mark);
  }
  return {Printable(name, kLeagueNameWidth), Printable(tag, kTagMax)};
}

int NameWidth(BulletinKind kind) { return kind == BulletinKind::kLeague ? kLeagueNameWidth : kBulletinNameWidth; }

// Runs change on the table read under the lock, then writes the table whole when change
// says so; read-only work passes a change that returns false.
template <typename Change>
ToolResult UnderLock(Change change) {
  FileLock lock;
  tool.lockDeadlineMs = TimerNowMs() + kToolLockWaitMs;
  int error = kDosOk;
  try {
    error = LockExclusive(lock, Text(kScoreFile), GiveUpWhenLate);
  } catch (const LockTimeout&) {
    Unlock(lock);
    return {kToolExitBusy, "another door has held TESSIV.HI.LCK for " + std::to_string(kToolLockWaitMs / kMsPerSecond) +
                               " s; nothing was changed, try again"};
  }
  if (error != kDosOk) return FileError("TESSIV.HI.LCK", error);
  ScoreTable table;
  error = ReadScoreFile(table);
  ToolResult result;
  if (error != kDosOk) {
    result = FileError(kScoreFile, error);
  } else if (change(table, result) && result.exitCode == 0) {
    error = WriteScoreFile(table);
    if (error != kDosOk) result = FileError(kScoreFile, error);
  }
  Unlock(lock);
  return result;
}

std::string Padded(std::string_view s, size_t width) {
  std::string out(std::max(width, s.size()), ' ');
  out.replace(0, s.size(), s);
  return out;
}

std::string RankText(int rank) { return Padded(std::to_string(rank) + ".", 4); }

void AppendHtmlEscaped(std::string& out, const std::string& name) {
  for (char c : name) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: {
        char utf8[4];
        out.append(utf8, static_cast<size_t>(Cp437ToUtf8(static_cast<uint8_t>(c), utf8)));
      }
    }
  }
}

std::string TerminalBulletin(const ScoreTable& table, const TerminalStyle& style, BulletinKind kind) {
  const bool league = kind == BulletinKind::kLeague;
  const size_t nameColumn = static_cast<size_t>(NameWidth(kind)) + 1;
  std::string out = style.start;
  out += std::string(style.title) + "  " + (league ? kLeagueTitle : kTitle) + kTextLineEnd + kTextLineEnd;
  out += std::string(style.heading) + "  No. " + Padded("Name", nameColumn) +
         (league ? Padded(kTagHeading, kTagMax + 1) : "") + "Tries" + kTextLineEnd;
  bool any = false;
  for (int i = 1; i <= kScoreSlots; ++i) {
    const ScoreEntry& entry = table.slot[i];
    if (!IsEntry(entry)) continue;
    any = true;
    const Shown shown = Show(entry, kind);
    out += std::string(style.rank) + "  " + RankText(i) + style.name + Padded(shown.name, nameColumn) +
           (league ? std::string(style.tag) + Padded(shown.tag, kTagMax + 1) : "") + style.tries +
           std::to_string(entry.tries) + kTextLineEnd;
  }
  if (!any) out += std::string(style.heading) + "  " + kEmptyLine + kTextLineEnd;
  return out + style.end;
}

std::string HtmlBulletin(const ScoreTable& table, BulletinKind kind) {
  const bool league = kind == BulletinKind::kLeague;
  const std::string title = league ? kLeagueTitle : kTitle;
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  out += title + "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
  out += "<table>\n<tr><th>No.</th><th>Name</th>";
  if (league) out += std::string("<th>") + kTagHeading + "</th>";
  out += "<th>Tries</th></tr>\n";
  bool any = false;
  for (int i = 1; i <= kScoreSlots; ++i) {
    const ScoreEntry& entry = table.slot[i];
    if (!IsEntry(entry)) continue;
    any = true;
    const Shown shown = Show(entry, kind);
    out += "<tr><td>" + std::to_string(i) + "</td><td>";
    AppendHtmlEscaped(out, shown.name);
    if (league) {
      out += "</td><td>";
      AppendHtmlEscaped(out, shown.tag);
    }
    out += "</td><td>" + std::to_string(entry.tries) + "</td></tr>\n";
  }
  out += "</table>\n";
  if (!any) out += std::string("<p>") + kEmptyLine + "</p>\n";
  return out + "</body>\n</html>\n";
}

// The whole file through a temporary one renamed over it, as the door writes the table.
int WriteWhole(const std::string& path, const std::string& bytes) {
  if (path.size() > static_cast<size_t>(Text::kCapacity)) return kDosPathNotFound;
  RecordFile file;
  int error = RecordCreateReplacement(file, Text(std::string_view(path)), static_cast<int>(bytes.size()));
  if (error == kDosOk) error = RecordWrite(file, bytes.data());
  if (error == kDosOk) error = RecordCommit(file);
  if (error != kDosOk) RecordAbandon(file);
  return error;
}

}  // namespace

ToolResult ListScores(std::string& listing) {
  return UnderLock([&listing](ScoreTable& table, ToolResult&) {
    listing = TerminalBulletin(table, kPlainStyle, BulletinKind::kScores);
    return false;
  });
}

ToolResult ResetScores() {
  return UnderLock([](ScoreTable& table, ToolResult&) {
    EmptyScoreTable(table);
    return true;
  });
}

ToolResult RemoveScore(int slot) {
  if (slot < 1 || slot > kScoreSlots) {
    return {kToolExitBadInput, "no slot " + std::to_string(slot) + ": the top ten has slots 1 to 10"};
  }
  return UnderLock([slot](ScoreTable& table, ToolResult& result) {
    if (!IsEntry(table.slot[slot])) {
      result = {kToolExitBadInput, "slot " + std::to_string(slot) + " holds no entry; nothing was changed"};
      return false;
    }
    for (int i = slot; i < kScoreSlots; ++i) table.slot[i] = table.slot[i + 1];
    ScoreEntry& last = table.slot[kScoreSlots];
    last = ScoreEntry{};
    last.tries = kEmptySlotTries;
    return true;
  });
}

ToolResult WriteBulletin(BulletinFormat format, const std::string& path, BulletinKind kind) {
  std::string bytes;
  ToolResult result = UnderLock([&bytes, format, kind](ScoreTable& table, ToolResult&) {
    bytes = BulletinText(table, format, kind);
    return false;
  });
  if (result.exitCode != 0) return result;
  const int error = WriteWhole(path, bytes);
  return error == kDosOk ? ToolResult{} : FileError(path, error);
}

std::string BulletinText(const ScoreTable& table, BulletinFormat format, BulletinKind kind) {
  switch (format) {
    case BulletinFormat::kAnsi: return TerminalBulletin(table, kAnsiStyle, kind);
    case BulletinFormat::kHtml: return HtmlBulletin(table, kind);
    default: return TerminalBulletin(table, kPlainStyle, kind);
  }
}
