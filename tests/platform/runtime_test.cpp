/*
 * Checks how a program ends and what its start-up sets up. The in-process cases make Halt throw a
 * HaltSignal, so they can catch it and look at the state left behind; the rest run in a death
 * test's child, where Halt really ends the process and the exit code and standard error are
 * checked. Exit handlers form a chain through the below variables: Install saves the current
 * handler there, and a handler puts the saved one back when it runs. The signal cases raise a
 * signal in the child and then pass safe points, where the ending is expected to happen.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/timer.h"

namespace {

// Enough safe points for the machine to pump its sources several times over (an idle
// machine sleeps at each, so not many more).
constexpr int kSafePointsToEnd = 12;
// Exit code of a child that ran out of safe points. It differs from the 0 and 5 the signal cases
// expect, so a missed ending can't pass for a good one.
constexpr int kNotEnded = 99;
constexpr int kFirstCode = 7;
constexpr int kSecondCode = 9;
constexpr unsigned kHandlerPauseMs = 50;

// One character for each handler run, in running order; '?' stands for a handler that saw the
// wrong state. SetUp clears it.
std::string chainLog;
// What each handler found in place when it was installed. Handlers take no arguments, so the link
// has to live outside them; one variable can hold only one place in a chain.
ExitHandler belowA = nullptr;
ExitHandler belowB = nullptr;
ExitHandler belowC = nullptr;
ExitHandler belowD = nullptr;

// Each handler notes that it ran while the program was ending with the first code.
void Note(char name) { chainLog += RuntimeEnding() && ExitCode() == kFirstCode ? name : '?'; }

// Puts back what lay below before anything else, so that the ending finds the next handler when
// this one returns. Installed first after a reset, A has null below it and closes the chain.
void HandlerA() {
  SetExitHandler(belowA);
  Note('A');
}
void HandlerB() {
  SetExitHandler(belowB);
  Note('B');
}
void HandsBack() {
  SetExitHandler(belowC);
  Note('C');
}
// The handler below is back in place before the second Halt, so that Halt goes on with B and then
// A. Its own code, 9, must not replace the 7 the ending began with.
void HaltsAgain() {
  SetExitHandler(belowC);
  Note('C');
  Halt(kSecondCode);
}
// Leaves the chain as the ending set it. As the expected log is a single C and no handler remains
// afterwards, a handler must be taken out before it is called; B and A are then never reached.
void KeepsChain() { Note('C'); }
void HandlerD() {
  SetExitHandler(belowD);
  Note('D');
}

// The current handler has to be read before it is replaced, or the link to the rest of the chain
// would be lost.
void Install(ExitHandler handler, ExitHandler& below) {
  below = GetExitHandler();
  SetExitHandler(handler);
}

// A handler may still put one in the chain while it runs; that one runs next.
void InstallsOneMore() {
  // With B put back first, Install saves B in belowD and places D in front of it. The order
  // becomes C, D, B, A; without this line D would find no B below it.
  SetExitHandler(belowC);
  Note('C');
  Install(HandlerD, belowD);
}

// Gives each case an empty chain, a fresh console and a Halt that throws. Ending state is kept for
// the whole process, so TearDown resets it again and turns throwing off for whatever runs next.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineReset();
    ConStartup();
    RuntimeResetForTests();
    RuntimeThrowOnHalt(true);
    chainLog.clear();
  }
  void TearDown() override {
    RuntimeResetForTests();
    RuntimeThrowOnHalt(false);
  }
};

// The handler installed last, above B and A, and the log the whole chain should leave.
struct ChainCase {
  const char* name;
  ExitHandler top;
  const char* expectedLog;
};

class ExitChainTest : public RuntimeTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ExitChainTest, RunsHandlersNewestFirstAndEndsWithTheFirstCode) {
  Install(HandlerA, belowA);
  Install(HandlerB, belowB);
  Install(GetParam().top, belowC);
  EXPECT_FALSE(RuntimeEnding());
  // No case halts with -1, so a Halt that returned without throwing would fail the check below.
  int code = -1;
  try {
    Halt(kFirstCode);
  } catch (const HaltSignal& halt) {
    code = halt.code;
  }
  // HaltsAgain is the case that matters here: it halts with 9 while ending with 7, and both the
  // signal thrown and ExitCode must still say 7.
  EXPECT_EQ(code, kFirstCode);
  EXPECT_EQ(chainLog, GetParam().expectedLog);
  EXPECT_EQ(GetExitHandler(), nullptr);
  EXPECT_EQ(ExitCode(), kFirstCode);
  EXPECT_TRUE(RuntimeEnding());
}

INSTANTIATE_TEST_SUITE_P(Chains, ExitChainTest,
                         ::testing::Values(ChainCase{"HandsBack", HandsBack, "CBA"},
                                           // A Halt inside the chain goes on with the rest of it.
                                           ChainCase{"HaltsAgain", HaltsAgain, "CBA"},
                                           ChainCase{"KeepsChain", KeepsChain, "C"},
                                           ChainCase{"InstallsOneMore", InstallsOneMore, "CDBA"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, ResetEndsTheEnding) {
  try {
    Halt(kFirstCode);
  } catch (const HaltSignal&) {
  }
  RuntimeResetForTests();
  EXPECT_FALSE(RuntimeEnding());
  EXPECT_EQ(ExitCode(), kExitNormal);
}

TEST_F(RuntimeTest, RunErrorReportsOnTheConsoleAndHaltsWithItsNumber) {
  int code = -1;
  try {
    RunError(106, "ReadScores");
  } catch (const HaltSignal& halt) {
    code = halt.code;
  }
  EXPECT_EQ(code, 106);
  std::string row;
  // Columns and rows count from 1. The console was started afresh in SetUp, so the report is
  // expected on the first row.
  for (int col = 1; col <= ConColumns(); ++col) row += static_cast<char>(ConCellAt(col, 1).ch);
  // Cuts the blanks that fill the row. On a wholly blank row the search gives npos, and npos + 1
  // wraps to 0, so the comparison fails on an empty string instead of throwing.
  EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), "Runtime error 106 at ReadScores.");
}

void SayBye() { std::fputs("bye from the chain\n", stderr); }

class HaltExitTest : public RuntimeTest, public ::testing::WithParamInterface<int> {};

// Throwing is turned off inside the child only, so the parent keeps the fixture's setting. The
// codes include both ends of the 0 to 255 that an exit status can carry.
TEST_P(HaltExitTest, EndsTheProcessWithTheCodeAfterTheChain) {
  const int code = GetParam();
  EXPECT_EXIT(
      {
        RuntimeThrowOnHalt(false);
        SetExitHandler(SayBye);
        Halt(code);
      },
      ::testing::ExitedWithCode(code), "bye from the chain");
}

INSTANTIATE_TEST_SUITE_P(Codes, HaltExitTest, ::testing::Values(0, 1, 100, 255));

TEST_F(RuntimeTest, RunErrorEndsTheProcessWithTheReportOnStandardError) {
  EXPECT_EXIT(
      {
        RuntimeThrowOnHalt(false);
        RunError(100, "LoadScores");
      },
      ::testing::ExitedWithCode(100), "Runtime error 100 at LoadScores\\.");
}

// The start-up as main makes it, with nothing wired and no view, in a death test's child.
void StartAsProgram(int argc, char** argv) {
  // Set in the child, so the environment of the test program itself doesn't change.
  for (const char* port : {"TESSIV_COM1", "TESSIV_COM2", "TESSIV_COM3", "TESSIV_COM4"}) {
    setenv(port, "none", 1);
  }
  setenv("TESSIV_CONSOLE", "none", 1);
  RuntimeThrowOnHalt(false);
  RuntimeStartup(argc, argv);
}

// A child that ends as it should never leaves the loop. Otherwise it says so and leaves with 99
// through _exit, which runs no atexit handlers that could blur the result.
[[noreturn]] void RunSafePointsUntilEnded() {
  for (int i = 0; i < kSafePointsToEnd; ++i) SafePoint();
  std::fputs("still running\n", stderr);
  _exit(kNotEnded);
}

void SayChainRan() { std::fputs("the chain ran\n", stderr); }

// raise returns only after the signal has been delivered to this thread, so the request is already
// pending when the first safe point is reached. The handler is set after start-up, so that it is
// in place when the ending begins.
[[noreturn]] void EndBySignal(int number) {
  char program[] = "tessiv";
  char* argv[] = {program, nullptr};
  StartAsProgram(1, argv);
  SetExitHandler(SayChainRan);
  raise(number);
  RunSafePointsUntilEnded();
}

class SignalEndTest : public RuntimeTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalEndTest, EndsThroughTheChainAtTheNextSafePoint) {
  EXPECT_EXIT(EndBySignal(GetParam()), ::testing::ExitedWithCode(0), "the chain ran");
}

// sigabbrev_np gives TERM, INT and HUP, which are valid as parts of a test name.
INSTANTIATE_TEST_SUITE_P(Signals, SignalEndTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

[[noreturn]] void SignalWithInterruptsOff() {
  char program[] = "tessiv";
  char* argv[] = {program, nullptr};
  StartAsProgram(1, argv);
  SetExitHandler(SayChainRan);
  disable();
  raise(SIGTERM);
  // The same number of safe points that must be enough to end a program elsewhere; here each has
  // to let it go on.
  for (int i = 0; i < kSafePointsToEnd; ++i) SafePoint();
  std::fputs("held while interrupts were off\n", stderr);
  enable();
  RunSafePointsUntilEnded();
}

// The pattern fixes the order: the held line must come before the chain's, so an ending at a safe
// point with interrupts off fails even though its code would be 0.
TEST_F(RuntimeTest, SignalWaitsForInterruptsOn) {
  EXPECT_EXIT(SignalWithInterruptsOff(), ::testing::ExitedWithCode(0), "held while interrupts were off.*the chain ran");
}

// A handler's waits have ends of their own (a drain's bounds, a pause); nothing else
// wakes an idle machine, so this one is a pause too.
void SignalDuringHandlersWait() {
  // Halt is already running the chain when this arrives. Had the signal cut the handler short, the
  // last line would be missing; had it begun an ending of its own, the code would not stay 5.
  raise(SIGTERM);
  Delay(kHandlerPauseMs);
  std::fputs("the handler finished\n", stderr);
}

[[noreturn]] void HaltWithSignalInChain() {
  char program[] = "tessiv";
  char* argv[] = {program, nullptr};
  StartAsProgram(1, argv);
  SetExitHandler(SignalDuringHandlersWait);
  Halt(5);
}

TEST_F(RuntimeTest, SignalWhileEndingIsIgnored) {
  EXPECT_EXIT(HaltWithSignalInChain(), ::testing::ExitedWithCode(5), "the handler finished");
}

// The default action of SIGPIPE kills the process, so reaching the last line shows that start-up
// changed it.
[[noreturn]] void SurviveSigpipe() {
  char program[] = "tessiv";
  char* argv[] = {program, nullptr};
  StartAsProgram(1, argv);
  raise(SIGPIPE);
  std::fputs("survived\n", stderr);
  _exit(0);
}

TEST_F(RuntimeTest, SigpipeDoesNotEndTheProgram) {
  EXPECT_EXIT(SurviveSigpipe(), ::testing::ExitedWithCode(0), "survived");
}

// With argc 3 the count is 2, as the program's name is left out. The 300 bytes of the second
// argument come back as 255, and asking for a third gives an empty string.
[[noreturn]] void PrintCommandLine() {
  char program[] = "tessiv";
  char drop[] = "DOOR.SYS";
  std::string longArgument(300, 'x');
  char* argv[] = {program, drop, longArgument.data(), nullptr};
  StartAsProgram(3, argv);
  std::fprintf(stderr, "count %d first %s second %d beyond %d\n", ParamCount(),
               std::string(ParamStr(1).view()).c_str(), ParamStr(2).size(), ParamStr(3).size());
  _exit(0);
}

TEST_F(RuntimeTest, KeepsTheCommandLineWithEachArgumentCutTo255Bytes) {
  EXPECT_EXIT(PrintCommandLine(), ::testing::ExitedWithCode(0), "count 2 first DOOR.SYS second 255 beyond 0");
}

}  // namespace
