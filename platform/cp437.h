#pragma once
// Code page 437, the PC's character set, as Unicode: control codes 1-31 and 127 as the
// PC's glyphs (smileys, arrows, the house), 0 and 255 as spaces.
#include <cstdint>

char32_t Cp437ToUnicode(uint8_t ch);
// UTF-8 form of a code page 437 byte, into out (at most 4 bytes); returns the length.
int Cp437ToUtf8(uint8_t ch, char* out);
