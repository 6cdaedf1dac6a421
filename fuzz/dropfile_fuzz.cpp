// Both drop-file readers over the same bytes. A reader either fills the record or ends
// the program with the drop-file message and a DOS error number.
#include <cstddef>
#include <cstdint>

#include "doorkit/dropinfo.h"
#include "fuzz/fuzz_input.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "tests/support/door_kit_reset.h"

namespace {

constexpr const char* kDropName = "DROP.TXT";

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

void Read(void (*reader)(const Text&)) {
  ResetDoorKit();
  try {
    reader(kDropName);
  } catch (const HaltSignal& halt) {
    FuzzCheck(IsDosError(halt.code), "a failed read ends with a DOS error number");
  }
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
  return 0;
}
