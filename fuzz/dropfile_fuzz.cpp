// Every drop-file reader over the same bytes. A reader either fills the record or ends
// the program with the drop-file message and a DOS error number; a record it fills holds
// a time left the time limit can count, and the line-per-field formats say local or
// remote without contradicting themselves. The bytes are also tried as a path's name.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doorkit/dropinfo.h"
#include "fuzz/fuzz_input.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "tests/support/door_kit_reset.h"

namespace {

constexpr const char* kDropName = "DROP.TXT";
constexpr double kMostSecondsLeft = 2147483647.0;

bool IsDosError(int code) {
  switch (code) {
    case kDosFileNotFound:
    case kDosPathNotFound:
    case kDosTooManyOpenFiles:
    case kDosAccessDenied:
    case kDosReadPastEnd:
    case kDosWriteError:
    case kDosFileNotOpen:
    case kDosInvalidNumber: return true;
    default: return false;
  }
}

// True when the reader filled the record.
bool Read(void (*reader)(const Text&)) {
  ResetDoorKit();
  // A reader that gives up ends the program; the serial driver's exit hook (its drain
  // and pause) has nothing to do with the drop file and would only slow every input.
  SetExitHandler(nullptr);
  try {
    reader(kDropName);
  } catch (const HaltSignal& halt) {
    FuzzCheck(IsDosError(halt.code), "a failed read ends with a DOS error number");
    return false;
  }
  FuzzCheck(std::isfinite(dropInfo.secondsLeft) && dropInfo.secondsLeft >= 0 &&
                dropInfo.secondsLeft <= kMostSecondsLeft,
            "the time left is between 0 and 2^31-1 seconds");
  return true;
}

void ReadLinePerField(void (*reader)(const Text&)) {
  if (!Read(reader)) return;
  FuzzCheck(dropInfo.localMode != dropInfo.remote, "a call is local or remote");
  FuzzCheck(dropInfo.localMode == (dropInfo.comPort == 0), "a local call has no port, a remote one has one");
  FuzzCheck(!dropInfo.socketLine || dropInfo.comPort == 1, "a handed-over socket is served on COM1");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnterScratchDirectory();
  RuntimeThrowOnHalt(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWriteFile(kDropName, data, size);
  Read(ReadDoorSys);
  Read(ReadChainTxt);
  ReadLinePerField(ReadDoor32Sys);
  ReadLinePerField(ReadDorinfoDef);
  const Text path(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzCheck(!(IsDoor32SysName(path) && IsDorinfoDefName(path)), "one format per name");
  return 0;
}
