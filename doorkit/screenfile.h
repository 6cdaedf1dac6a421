#pragma once
#include "platform/text.h"

// Plays an ANSI screen file to both sides, up to its first byte 26.
void ShowAnsiFile(const Text& fileName, bool abortable);
