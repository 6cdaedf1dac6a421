#include "doorkit/sysop.h"

#include "doorkit/chat.h"
#include "doorkit/output.h"
#include "doorkit/savedrows.h"

namespace {

struct SysopState {
  SavedRows screen;  // kept during a chat from a prompt
};

SysopState sysop;

}  // namespace

void DoorChat() {
  SaveRows(sysop.screen, 1, kCallerRows);
  ChatScreen();
  RestoreRows(sysop.screen);
}
