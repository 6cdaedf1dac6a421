#pragma once
// The sysop's hold on the top ten, outside the door: the table listed, reset or cut by one
// entry, and written out as a score bulletin for the BBS to show. Every operation works on
// TESSIV.HI in the current directory under the lock the door's nodes take, and writes
// whole files only (a new file renamed over the old), so a door winning beside it loses
// nothing and no reader ever sees half a file.
#include <string>

#include "game/scores.h"

enum class BulletinFormat { kAnsi, kText, kHtml };
// The table as the door shows it, or the league's: a door server's callers ("name@TAG")
// with their BBS's tag in a column of its own.
enum class BulletinKind { kScores, kLeague };

// What an operation ended with: done, or a message for the sysop and the exit code.
struct ToolResult {
  int exitCode = 0;
  std::string message;
};

// The tool's exit codes, as its manual page gives them.
constexpr int kToolExitBadInput = 1;  // a usage error or a slot that holds nothing
constexpr int kToolExitFileError = 2;
constexpr int kToolExitBusy = 3;  // a door held the lock too long

// How long an operation waits for a door that holds the lock before it gives up.
constexpr int kToolLockWaitMs = 10000;

// The table as a sysop reads it: one line per entry, rank, tries and name.
ToolResult ListScores(std::string& listing);
// Every slot empty.
ToolResult ResetScores();
// The entry in slot (1-10) taken out; those below move up one place.
ToolResult RemoveScore(int slot);
// The bulletin written whole to path.
ToolResult WriteBulletin(BulletinFormat format, const std::string& path, BulletinKind kind = BulletinKind::kScores);

// The bulletin's bytes for a table. Names come from callers: they are shown, never obeyed
// (no control byte reaches an ANSI terminal, no markup reaches the HTML).
std::string BulletinText(const ScoreTable& table, BulletinFormat format, BulletinKind kind = BulletinKind::kScores);
