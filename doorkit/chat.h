#pragma once
// The split-screen chat: the sysop on rows 1-11, the caller on rows 13-23.
#include <cstdint>

#include "platform/text.h"

void SysopChat(int16_t sysopForeground, int16_t sysopBackground, int16_t callerForeground,
               int16_t callerBackground);
Text LeftString(const Text& s, int16_t n);

// The program's chat screen: both screens cleared, a divider with the title on row 12,
// then SysopChat with the sysop in cyan and the caller in yellow, both on black.
void ChatScreen();
