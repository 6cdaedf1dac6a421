// tessiv-scores: the sysop's command for the top ten, run in the door folder beside the
// door (which a BBS starts as always): list, reset, remove an entry, write a bulletin.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sysop/scoretool.h"

namespace {

constexpr const char* kUsage =
    "usage: tessiv-scores list\n"
    "       tessiv-scores reset\n"
    "       tessiv-scores remove SLOT          (1-10, as the list numbers them)\n"
    "       tessiv-scores bulletin ansi|text|html FILE\n"
    "       tessiv-scores league ansi|text|html FILE   (the bulletin with each caller's BBS tag)\n"
    "Run it in the door folder: it works on TESSIV.HI there, under the door's own lock.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "tessiv-scores: %s\n%s", problem.c_str(), kUsage);
  return kToolExitBadInput;
}

int Report(const ToolResult& result) {
  if (!result.message.empty()) std::fprintf(stderr, "tessiv-scores: %s\n", result.message.c_str());
  return result.exitCode;
}

// A slot number and nothing else: "3", never "3x", "" or "+3".
bool ParseSlot(std::string_view text, int& slot) {
  if (text.empty() || text.size() > 2) return false;
  slot = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    slot = slot * 10 + (c - '0');
  }
  return true;
}

bool ParseFormat(std::string_view text, BulletinFormat& format) {
  if (text == "ansi") {
    format = BulletinFormat::kAnsi;
  } else if (text == "text") {
    format = BulletinFormat::kText;
  } else if (text == "html") {
    format = BulletinFormat::kHtml;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string_view command = argv[1];
  const int operands = argc - 2;
  if (command == "list" && operands == 0) {
    std::string listing;
    const ToolResult result = ListScores(listing);
    if (result.exitCode == 0) std::fputs(listing.c_str(), stdout);
    return Report(result);
  }
  if (command == "reset" && operands == 0) return Report(ResetScores());
  if (command == "remove" && operands == 1) {
    int slot = 0;
    if (!ParseSlot(argv[2], slot)) return Usage(std::string("not a slot number: ") + argv[2]);
    return Report(RemoveScore(slot));
  }
  if ((command == "bulletin" || command == "league") && operands == 2) {
    BulletinFormat format = BulletinFormat::kText;
    if (!ParseFormat(argv[2], format)) return Usage(std::string("no such bulletin format: ") + argv[2]);
    const BulletinKind kind = command == "league" ? BulletinKind::kLeague : BulletinKind::kScores;
    return Report(WriteBulletin(format, argv[3], kind));
  }
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Usage("unknown command or wrong number of operands: " + std::string(command));
}
