#pragma once
// Keys from both sides, the carrier watch, and opening the remote line.
#include <cstdint>

bool OpenRemote();
uint8_t DoorReadKey();
bool DoorPollKey(uint8_t& key, bool& fromLocal);
bool PollRemoteByte(uint8_t& b);
