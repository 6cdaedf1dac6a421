#pragma once
// What the drop file says about the caller's line, told to the machine before the door
// opens its port. The emulated UARTs exist from start-up; this only chooses what is
// behind COM1 when the drop file hands over a line of its own or the sysop has given
// calls that the drop file calls local a line.
#include <cstdint>

enum class DropLineKind : uint8_t {
  kLocal,    // no caller on a line: COM0, comm type 0, KB
  kComPort,  // a COM port, behind which the environment's wiring stays
  kSocket,   // a connected socket, handed over as an open descriptor
};

// Returns the COM port the door is to open, or 0 when the call stays local.
// kComPort: comPort as given. kSocket: COM1, put on that descriptor with telnet, unless
// TESSIV_COM1 is set (it always wins) or the handle is negative (no socket was handed
// over: COM1 stays as wired). kLocal: COM1, put on the line TESSIV_COM0 names, when that
// is set; else 0. A line that cannot be used is reported on standard error and COM1 is
// left unwired, so the door ends instead of running a local call in front of the caller.
uint16_t MachineUseDropLine(DropLineKind kind, uint16_t comPort, int32_t handle);
