#include "platform/cp437.h"

namespace {

// The PC's glyph for every byte. 0 and 255 (a non-breaking space on the PC) are drawn as
// plain spaces, so that a terminal never sees a NUL or a character it may render oddly.
constexpr char32_t kGlyphs[256] = {
    // 0x00: the control codes, shown as the PC shows them
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 0x20: ASCII
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 0x80: accented letters and currency
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // 0xB0: shades and box drawing
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 0xE0: Greek and mathematics
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U' ',
};

// Bytes 128-254 are the glyphs a typed non-ASCII character can stand for; 255 is a space.
constexpr int kFirstHighByte = 0x80;
constexpr int kLastByte = 0xFF;

constexpr char32_t kUtf8OneByteLimit = 0x80;
constexpr char32_t kUtf8TwoByteLimit = 0x800;
constexpr char32_t kUtf8ThreeByteLimit = 0x10000;
constexpr unsigned kUtf8LeadTwo = 0xC0;
constexpr unsigned kUtf8LeadThree = 0xE0;
constexpr unsigned kUtf8LeadFour = 0xF0;
constexpr unsigned kUtf8Continuation = 0x80;
constexpr unsigned kUtf8PayloadMask = 0x3F;
constexpr int kUtf8PayloadBits = 6;

char Utf8Byte(unsigned value) { return static_cast<char>(static_cast<uint8_t>(value)); }

char Continuation(char32_t cp, int shift) {
  return Utf8Byte(kUtf8Continuation | ((cp >> shift) & kUtf8PayloadMask));
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) { return kGlyphs[ch]; }

int Cp437ToUtf8(uint8_t ch, char* out) {
  const char32_t cp = kGlyphs[ch];
  if (cp < kUtf8OneByteLimit) {
    out[0] = Utf8Byte(cp);
    return 1;
  }
  if (cp < kUtf8TwoByteLimit) {
    out[0] = Utf8Byte(kUtf8LeadTwo | (cp >> kUtf8PayloadBits));
    out[1] = Continuation(cp, 0);
    return 2;
  }
  if (cp < kUtf8ThreeByteLimit) {
    out[0] = Utf8Byte(kUtf8LeadThree | (cp >> (2 * kUtf8PayloadBits)));
    out[1] = Continuation(cp, kUtf8PayloadBits);
    out[2] = Continuation(cp, 0);
    return 3;
  }
  out[0] = Utf8Byte(kUtf8LeadFour | (cp >> (3 * kUtf8PayloadBits)));
  out[1] = Continuation(cp, 2 * kUtf8PayloadBits);
  out[2] = Continuation(cp, kUtf8PayloadBits);
  out[3] = Continuation(cp, 0);
  return 4;
}

int UnicodeToCp437(char32_t cp) {
  if (cp < kUtf8OneByteLimit) return static_cast<int>(cp);
  for (int ch = kFirstHighByte; ch < kLastByte; ++ch) {
    if (kGlyphs[ch] == cp) return ch;
  }
  return -1;
}
