// Tessiv: the modules start in their fixed order, then the program body runs.
#include "doorkit/startup.h"
#include "game/door.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  RuntimeStartup(argc, argv);
  DiskMotorWait();
  DoorKitStartup();
  GameStartup();
  RunDoor();
  Halt(kExitNormal);
}
