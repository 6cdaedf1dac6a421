// A caller's cursor and function keys, in the forms terminals send them, select nothing at
// the menu and answer no prompt: only letters do.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr int kQuietMs = 600;
constexpr const char* kMenuPrompt = "Choose P, V, I or Q";

struct TerminalKeys {
  const char* name;
  const char* down;
  const char* pageUp;
  const char* pageDown;
  const char* function;
};

// Down and PgDn read as the letters P and Q by their scan codes, PgUp as I; F1 as ';'.
const TerminalKeys kTerminals[] = {
    {"Xterm", "\x1b[B", "\x1b[5~", "\x1b[6~", "\x1b[11~"},
    {"Vt", "\x1bOB", "\x1b[5~", "\x1b[6~", "\x1bOP"},
    {"LinuxConsole", "\x1b[B", "\x1b[5~", "\x1b[6~", "\x1b[[A"},
};

class CallerExtendedKeys : public ::testing::TestWithParam<TerminalKeys> {};

TEST_P(CallerExtendedKeys, NeitherSelectNorAnswer) {
  const TerminalKeys& keys = GetParam();
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.dropFile = MakeDoorSys(true);
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  door.Settle(300);
  const size_t menuBytes = door.callerBytes().size();
  for (const char* key : {keys.down, keys.pageUp, keys.pageDown, keys.function}) door.TypeCaller(key);
  door.WaitFor(nullptr, kQuietMs);
  EXPECT_EQ(door.callerBytes().size(), menuBytes) << "a key selected something: " << door.caller().Dump();
  ASSERT_TRUE(door.Running());

  door.TypeCaller("v");
  ASSERT_TRUE(door.WaitForCaller("Press Any Key", kStartMs)) << door.caller().Dump();
  door.Settle(300);
  const size_t scoresBytes = door.callerBytes().size();
  door.TypeCaller(keys.down);
  door.WaitFor(nullptr, kQuietMs);
  EXPECT_EQ(door.callerBytes().size(), scoresBytes) << "the arrow answered the prompt";
  // Nothing of the arrow is left for the menu (its scan code would start a game): the
  // next key ends the wait and the menu stays.
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  door.Settle(kQuietMs);
  EXPECT_TRUE(door.caller().Contains(kMenuPrompt)) << door.caller().Dump();
  door.TypeCaller("q");
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
}

INSTANTIATE_TEST_SUITE_P(Terminals, CallerExtendedKeys, ::testing::ValuesIn(kTerminals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
