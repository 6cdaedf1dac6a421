// The drop information of an RLogin call, from its handshake. The line is opened and the
// handshake read first: until then there is nobody to fill it from.
#include "doorkit/rlogin_call.h"

#include <cstdint>
#include <string_view>

#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "platform/line_charset.h"
#include "platform/pc.h"
#include "platform/rlogin_caller.h"
#include "platform/settings.h"
#include "serial/comdrv.h"

namespace {

constexpr uint16_t kRloginCom = 1;
constexpr uint16_t kMaxSpeed = UINT16_MAX;
constexpr int32_t kDefaultMinutes = 60;
constexpr int32_t kMaxMinutes = 24 * 60;
constexpr double kSecondsPerMinute = 60;
constexpr std::string_view kPlainTerminal = "dumb";
constexpr char kTagMark = '@';
constexpr const char* kUntaggedBbsName = "The BBS";

bool IsPlainTerminal(const Text& type) {
  if (type.size() != static_cast<int>(kPlainTerminal.size())) return false;
  for (int i = 0; i < type.size(); ++i) {
    const uint8_t c = type[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kPlainTerminal[static_cast<size_t>(i)]) return false;
  }
  return true;
}

constexpr SettingKey kCallSettings[] = {
    {"TESSIV_RLOGIN_MINUTES", kDefaultMinutes, 1, kMaxMinutes},
    {"TESSIV_RLOGIN_BBS_*"},
};
const SettingKey& kMinutesSetting = kCallSettings[0];
const SettingTable callSettingTable(kCallSettings);

// The name set up for the tag's BBS (TESSIV_RLOGIN_BBS_<TAG>), else the tag.
Text BbsName(const Text& tag) {
  if (tag.empty()) return Text(kUntaggedBbsName);
  const Text key = (Text("TESSIV_RLOGIN_BBS_") + tag).Append('\0');
  const char* name = SettingText(SettingKey{key.data});
  return name == nullptr || *name == '\0' ? tag : Text(std::string_view(name));
}

void FillFrom(const RloginCaller& caller) {
  dropInfo.alias = caller.name;
  if (!caller.tag.empty()) dropInfo.alias.Append(kTagMark).Append(caller.tag);
  dropInfo.realName = dropInfo.alias;
  dropInfo.ansiEnabled = !IsPlainTerminal(caller.terminalType);
  dropInfo.userNumber = 0;
  if (caller.speed != 0) {
    dropInfo.baudRate = static_cast<uint16_t>(caller.speed < kMaxSpeed ? caller.speed : kMaxSpeed);
    dropInfo.shownRate = caller.speed;
  }
  dropInfo.secondsLeft = SettingNumber(kMinutesSetting) * kSecondsPerMinute;
  dropInfo.bbsName = BbsName(caller.tag);
}

}  // namespace

bool RloginCallWired() { return MachineRloginLine(kRloginCom); }

bool OpenRloginCall() {
  dropInfo.localMode = false;
  dropInfo.remote = true;
  dropInfo.comPort = kRloginCom;
  dropInfo.ansiEnabled = false;  // not known before the handshake: nothing is asked yet
  if (!OpenRemote()) return false;
  RloginCaller caller;
  while (!MachineRloginCaller(kRloginCom, &caller)) {
    if (!ComCarrier()) return false;
    CpuRelax();
  }
  FillFrom(caller);
  if (dropInfo.ansiEnabled) LineCallerHasAnsi(kRloginCom);
  return true;
}
