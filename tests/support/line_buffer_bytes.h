#pragma once
// What a protocol filter left in one of its line's queues, taken out as a string, for the
// tests and fuzz targets that compare it with what the protocol should pass on or answer.
#include <string>

#include "platform/host/line_buffer.h"

inline std::string DrainLineBuffer(LineBuffer& buffer) {
  std::string bytes;
  while (!buffer.Empty()) bytes.push_back(static_cast<char>(buffer.Pop()));
  return bytes;
}
