#pragma once
// The harness's own system calls (temporary folders, socket pairs, listeners, child
// processes) must work for a test to mean anything. A failed one throws, and the test
// fails at the call with its reason rather than later with a puzzle.
#include <cerrno>
#include <system_error>

// For calls that return -1 on failure (a descriptor, a process id, 0 for success).
inline int SysCheck(int result, const char* what) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), what);
  return result;
}

// For calls that return a null pointer on failure.
inline char* SysCheck(char* result, const char* what) {
  if (result == nullptr) throw std::system_error(errno, std::generic_category(), what);
  return result;
}
