#include "doorkit/startup.h"

#include "doorkit/ansi.h"
#include "doorkit/call.h"
#include "doorkit/dropinfo.h"
#include "doorkit/limits.h"
#include "doorkit/output.h"
#include "doorkit/remotekeys.h"
#include "doorkit/statusline.h"
#include "platform/console.h"
#include "serial/comdrv.h"

void DoorKitStartup() {
  ConStartup();
  ComStartup();
  DropInfoReset();
  DoorInit();
  RemoteKeysStartup();
  AnsiStartup();
  DoorLimitsStartup();
  StatusStartup();
  CallStartup(StatusCallScreen());
}
