#pragma once
// Console attribute bytes from colour names, as the console stores them: foreground in
// the low nibble, background in bits 4-6, and a foreground of kBlinkOffset or more blinks.
#include <cstdint>

#include "platform/console.h"

constexpr uint8_t Attr(int foreground, int background) {
  return static_cast<uint8_t>((foreground & 0x0F) | (background & 0x07) << kAttrBackgroundShift | (foreground >= kBlinkOffset ? kAttrBlink : 0));
}
constexpr uint8_t kBlankAttr = Attr(kLightGray, kBlack);
