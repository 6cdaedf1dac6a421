#pragma once
// The emulated PC's COM ports, numbered 1-4: where each UART sits on the I/O bus and the
// 8259 line its interrupt drives (COM1 and COM3 share IRQ4, COM2 and COM4 IRQ3).
#include <cstdint>

constexpr int kComPorts = 4;
constexpr uint16_t kComBaseAddress[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kComIrqLine[kComPorts] = {4, 3, 4, 3};
