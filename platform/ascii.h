#pragma once
// The ASCII control bytes the program sends, reads and interprets, named once for every layer.
#include <cstdint>

constexpr uint8_t kNul = 0x00;
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kFormFeed = 0x0C;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kEndOfFileMark = 0x1A;  // Ctrl-Z: where a DOS text file ends
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kDelete = 0x7F;
