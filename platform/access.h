#pragma once
// What the user the program runs as may do with a file in the current directory, so that a
// door installed for another user says so at start instead of failing at the first win.
#include "platform/text.h"

enum class WriteAccess {
  kWritable,  // may be written, or created where it does not exist
  kFrozen,    // exists with no write bit for anyone: kept as it is on purpose
  kDenied,    // exists and may not be written, or may not be created
};

WriteAccess FileWriteAccess(const Text& name);
// The user the program runs as: the name, or the number where it has none.
Text RunningUserName();
// The current directory's absolute path (cut to 255 bytes), "." where it cannot be had.
Text CurrentFolder();
