// The door's colours as the PC shows them on a general terminal: what each stream of the
// door's bytes becomes, and what ending the call then sends.
#include "platform/host/color_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts the bytes through one at a time and joins what comes back, so anything the filter must
// remember between bytes has to live in the filter itself. Put may answer with no bytes while it
// holds an unfinished sequence, or with several when colours go out ahead of a character; shown is
// therefore sized by kMaxOut and the count decides how much is taken.
std::string FilterBytes(ColorFilter& filter, std::string_view bytes) {
  std::string out;
  uint8_t shown[ColorFilter::kMaxOut];
  for (char b : bytes) {
    const int count = filter.Put(static_cast<uint8_t>(b), shown);
    out.append(reinterpret_cast<char*>(shown), static_cast<size_t>(count));
  }
  return out;
}

std::string Ended(ColorFilter& filter) {
  uint8_t shown[ColorFilter::kMaxOut];
  // The string is built after End has filled shown, because both arguments are evaluated before
  // the constructor reads the buffer.
  return {reinterpret_cast<char*>(shown), static_cast<size_t>(filter.End(shown))};
}

struct FilterCase {
  const char* name;
  std::string in;
  std::string out;
  std::string end;  // what ending the call then sends
};

// With bold on, a foreground 3n gets 9n added inside the same sequence: 1;33;40 goes out as
// 1;33;40;93. After a reset nothing is added until something is drawn, so 0m followed by "ok" puts
// 37;40 between the two. An empty end belongs to streams that leave the filter with no colour to
// undo.
const FilterCase kCases[] = {
    {"the first text of the call is light grey on black", "Tessiv", "\x1b[37;40mTessiv", "\x1b[0m"},
    {"a line end may scroll, so it gets the colours too", "\n\r", "\x1b[37;40m\n\r", "\x1b[0m"},
    {"moving the cursor and ringing draw nothing", "\x1b[12;28f\r\x07\b", "\x1b[12;28f\r\x07\b", ""},
    {"a form feed clears in the PC's colours", "\x0c", "\x1b[37;40m\x0c", "\x1b[0m"},
    {"bold and colour in one sequence", "\x1b[1;33;40mY", "\x1b[1;33;40;93mY", "\x1b[0m"},
    {"bold in one sequence, the colour in the next", "\x1b[1m\x1b[33m", "\x1b[1m\x1b[33;93m", "\x1b[0m"},
    {"the colour first, bold after", "\x1b[0;30;47m\x1b[1m\xfe", "\x1b[0;30;47m\x1b[1;90m\xfe", "\x1b[0m"},
    {"the white marker", "\x1b[1;37;47m\xdd", "\x1b[1;37;47;97m\xdd", "\x1b[0m"},
    {"bright off by reset and colour", "\x1b[1;34;40m\x1b[0;34;40m", "\x1b[1;34;40;94m\x1b[0;34;40m", "\x1b[0m"},
    {"bright off by 22 takes the normal colour back", "\x1b[1;36;40m\x1b[22m", "\x1b[1;36;40;96m\x1b[22;36m",
     "\x1b[0m"},
    {"blink stays blink", "\x1b[1;5;33;40m", "\x1b[1;5;33;40;93m", "\x1b[0m"},
    {"a reset goes out as it stands; the colours follow with the next text", "\x1b[1;31m\x1b[0mok",
     "\x1b[1;31;91m\x1b[0m\x1b[37;40mok", "\x1b[0m"},
    {"bold after a reset is white", "\x1b[0m\x1b[1mW", "\x1b[0m\x1b[1m\x1b[37;97;40mW", "\x1b[0m"},
    {"a colour alone after a reset gets the black background", "\x1b[0m\x1b[36mc", "\x1b[0m\x1b[36m\x1b[40mc",
     "\x1b[0m"},
    {"an erase after a reset is on black", "\x1b[0m\x1b[2J", "\x1b[0m\x1b[37;40m\x1b[2J", "\x1b[0m"},
    {"an erase in a named background needs nothing", "\x1b[37;44m\x1b[K", "\x1b[37;44m\x1b[K", "\x1b[0m"},
    {"inserting and deleting rows blank them", "\x1b[2L\x1b[M", "\x1b[37;40m\x1b[2L\x1b[M", "\x1b[0m"},
    {"the call's last reset stays plain when nothing follows", "\x1b[1;33mx\x1b[0m", "\x1b[1;33;93m\x1b[40mx\x1b[0m",
     ""},
    {"an empty parameter list is a reset", "\x1b[1;32mx\x1b[m", "\x1b[1;32;92m\x1b[40mx\x1b[m", ""},
    {"a private sequence is not followed", "\x1b[?7h\x1b[=1m", "\x1b[?7h\x1b[=1m", ""},
    {"an escape that starts no sequence passes", "\x1bx", "\x1b\x1b[37;40mx", "\x1b[0m"},
    {"a control byte inside a sequence cuts it short", "\x1b[1\r", "\x1b[1\r", ""},
    {"a parameter too big for any number is no colour", "\x1b[99999999999;33m", "\x1b[99999999999;33m", "\x1b[0m"},
    {"an overlong sequence passes as it stands",
     "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1m",
     "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1m", ""},
};

TEST(ColorFilter, EachStreamBecomesWhatTheTerminalNeeds) {
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A filter carries its colours from byte to byte, so a shared one would let one case change
    // the next.
    ColorFilter filter;
    EXPECT_EQ(FilterBytes(filter, c.in), c.out);
    EXPECT_EQ(Ended(filter), c.end);
  }
}

// A sequence the call ends inside goes out before the reset.
TEST(ColorFilter, EndSendsWhatIsHeldThenTheReset) {
  ColorFilter filter;
  // The result is dropped because the case is about what stays behind: "\x1b[3" has no final
  // letter yet, so it is still held when End runs.
  FilterBytes(filter, "\x1b[1;33mx\x1b[3");
  EXPECT_EQ(Ended(filter), "\x1b[3\x1b[0m");
  // The same filter had bold yellow on before End. Getting 37;40 here shows that End cleared both
  // the colours and the held bytes.
  EXPECT_EQ(FilterBytes(filter, "x"), "\x1b[37;40mx") << "a new call starts afresh";
}

}  // namespace
