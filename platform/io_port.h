#pragma once
// What answers at one I/O address of the bus: the register's readers and writer and the
// device they act on, so that an access is a load and one call. A read made with
// interrupts on is a wait polling the register and goes to `polled`; one made in an
// interrupt handler or a critical section goes to `read`. Most registers read the same
// either way; a UART's MSR tells the waiting loop's look from the handler's.
#include <cstdint>

struct PortHandlers {
  uint8_t (*read)(void* device);
  uint8_t (*polled)(void* device);
  void (*write)(void* device, uint8_t value);
  void* device;
};
