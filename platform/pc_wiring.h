#pragma once
// The machine's side of the bus and CPU of pc.h, for platform code and tests only: the
// power-on that hands the CPU its safe point, the devices put on the bus, and the CPU's
// taking of an interrupt.
#include <cstdint>

#include "platform/device_links.h"
#include "platform/io_port.h"

// What the bus runs after every port access made with interrupts on, at enable() and at
// CpuRelax(): a safe point, where the machine may sleep only when mayIdle (a read or a
// pause may be part of a wait; a write or enable() is the middle of work).
using SafePointRun = void (*)(bool mayIdle);

// Power-on: interrupts on, every vector empty, only the 8259 on the bus, and the machine's
// safe point and activity flag handed to the bus.
void PcReset(SafePointRun safePoint, ActivitySink activity);
// Puts a device's register at port, or takes it off (the port then reads 0xFF).
void PcMapPort(uint16_t port, const PortHandlers& handlers);
void PcUnmapPort(uint16_t port);
// Takes the PIC's pending request as the CPU would, when interrupts are on: interrupts
// off, the vector's handler, interrupts on again. A request whose vector is empty meets
// the BIOS's default handler instead, which masks its line and ends it. True when a
// handler of the program ran.
bool PcTakeInterrupt();
