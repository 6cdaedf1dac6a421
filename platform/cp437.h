#pragma once
// Code page 437, the PC's character set, as Unicode: control codes 1-31 and 127 as the
// PC's glyphs (smileys, arrows, the house), 0 and 255 as spaces.
#include <cstdint>

char32_t Cp437ToUnicode(uint8_t ch);
// UTF-8 form of a code page 437 byte, into out (at most 4 bytes); returns the length.
int Cp437ToUtf8(uint8_t ch, char* out);
// The code page 437 byte for a character typed on a host terminal: ASCII as itself, any
// other character by its glyph among bytes 128-254; -1 when the PC has no such glyph.
int UnicodeToCp437(char32_t cp);
