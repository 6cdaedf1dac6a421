// Tessiv: the modules start in their fixed order, then the program body runs.
#include "doorkit/call.h"
#include "doorkit/limits.h"
#include "doorkit/output.h"
#include "doorkit/remotekeys.h"
#include "doorkit/statusline.h"
#include "game/door.h"
#include "game/scores.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "serial/comdrv.h"

int main(int argc, char** argv) {
  RuntimeStartup(argc, argv);
  DiskMotorWait();
  ConStartup();
  ComStartup();
  DoorInit();
  RemoteKeysStartup();
  DoorLimitsStartup();
  StatusStartup();
  CallStartup(StatusCallScreen());
  ScoresStartup();
  RunDoor();
  Halt(kExitNormal);
}
