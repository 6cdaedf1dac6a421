#pragma once
// Text: the program's string, a byte string of code page 437 of at most 255 bytes.
// Appending past 255 bytes cuts the result, as the DOS runtime's strings do.
// Positions are 0-based here; the callers that count from 1 convert.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

struct Text {
  static constexpr int kCapacity = 255;

  uint8_t length = 0;
  char data[kCapacity] = {};

  Text() = default;
  Text(const char* s) { Append(std::string_view(s)); }  // NOLINT: implicit, like a string literal
  explicit Text(std::string_view s) { Append(s); }

  int size() const { return length; }
  bool empty() const { return length == 0; }
  uint8_t operator[](int i) const { return static_cast<uint8_t>(data[i]); }
  std::string_view view() const { return {data, length}; }
  std::span<const uint8_t> bytes() const { return {reinterpret_cast<const uint8_t*>(data), length}; }

  Text& Append(uint8_t ch) {
    if (length < kCapacity) data[length++] = static_cast<char>(ch);
    return *this;
  }
  Text& Append(std::string_view s) {
    for (char c : s) Append(static_cast<uint8_t>(c));
    return *this;
  }
  Text& Append(const Text& t) { return Append(t.view()); }
  Text& operator+=(const Text& t) { return Append(t); }
  Text& operator+=(const char* s) { return Append(std::string_view(s)); }

  void Clear() { length = 0; }
  // Keeps the first n bytes (n above the length keeps all).
  void Truncate(int n) {
    if (n < 0) n = 0;
    if (n < length) length = static_cast<uint8_t>(n);
  }
  bool Contains(uint8_t ch) const { return std::memchr(data, ch, length) != nullptr; }
  bool Contains(std::string_view s) const { return view().find(s) != std::string_view::npos; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
};

inline Text operator+(Text a, const Text& b) { return a.Append(b); }

// Decimal form of a number, no leading blanks, a minus sign when negative.
inline Text DecimalText(int64_t value) {
  char digits[24];
  int n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  Text t;
  if (value < 0) t.Append('-');
  while (n > 0) t.Append(static_cast<uint8_t>(digits[--n]));
  return t;
}
