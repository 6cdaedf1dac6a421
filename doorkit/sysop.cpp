#include "doorkit/sysop.h"

#include "doorkit/chat.h"
#include "doorkit/savedrows.h"

namespace {

constexpr int16_t kLastCallerRow = 24;

struct SysopState {
  SavedRows screen;  // kept during a chat from a prompt
};

SysopState sysop;

}  // namespace

void DoorChat() {
  SaveRows(sysop.screen, 1, kLastCallerRow);
  ChatScreen();
  RestoreRows(sysop.screen);
}
