// The door server's gate: a system tag's secret, or a local peer the sysop chose to trust.
#include "platform/host/rlogin_access.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/settings.h"

namespace {

constexpr char kTagOpen = '[';
constexpr char kTagClose = ']';
constexpr uint32_t kLoopbackNet = 0x7F000000;  // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000;
constexpr const char* kTrustLocalOn = "1";

// A text as crypt(3) takes it, ended by a NUL.
struct CText {
  explicit CText(const Text& text) {
    std::memcpy(bytes, text.data, static_cast<size_t>(text.size()));
    bytes[text.size()] = '\0';
  }
  char bytes[Text::kCapacity + 1];
};

struct Access {
  crypt_data hashing;  // crypt_rn's work area, too large for the stack
  char why[160];
};
Access access;

constexpr char kSecretPrefix[] = "TESSIV_RLOGIN_SECRET_";
constexpr SettingKey kAccessSettings[] = {{"TESSIV_RLOGIN_LOOPBACK"}, {"TESSIV_RLOGIN_SECRET_*"}};
const SettingKey& kTrustLocalSetting = kAccessSettings[0];
const SettingTable accessSettingTable(kAccessSettings);

Text SettingOf(const SettingKey& key) {
  const char* value = SettingText(key);
  return value == nullptr ? Text() : Text(std::string_view(value));
}

// The tag's secret, TESSIV_RLOGIN_SECRET_<TAG>, as its hash.
Text SecretHashOf(const Text& tag) {
  char name[sizeof kSecretPrefix + Text::kCapacity];  // any tag fits
  std::snprintf(name, sizeof name, "%s%s", kSecretPrefix, CText(tag).bytes);
  return SettingOf(SettingKey{name});
}

bool IsLoopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) & kLoopbackMask) == kLoopbackNet;
  }
  if (peer.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    uint32_t v4 = 0;
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    return (ntohl(v4) & kLoopbackMask) == kLoopbackNet;
  }
  return peer.ss_family == AF_UNIX;
}

// "[ABC]Rita": the tag of letters and digits, upper-cased; empty when there is none.
Text TagOf(std::string_view clientUser) {
  size_t close = clientUser.find(kTagClose);
  if (clientUser.empty() || clientUser.front() != kTagOpen || close == std::string_view::npos || close == 1 ||
      close - 1 > static_cast<size_t>(kMaxRloginTag)) {
    return Text();
  }
  Text tag;
  for (size_t i = 1; i < close; ++i) {
    const auto c = static_cast<unsigned char>(clientUser[i]);
    if (c > 0x7F || std::isalnum(c) == 0) return Text();
    tag.Append(static_cast<uint8_t>(std::toupper(c)));
  }
  return tag;
}

const char* Why(const char* format, const Text& tag) {
  std::snprintf(access.why, sizeof access.why, format, CText(tag).bytes);
  return access.why;
}

// Only the methods crypt(3) counts as current, never a legacy one (DES, MD5) or plain text.
bool IsSaltedHash(const Text& hash) { return crypt_checksalt(CText(hash).bytes) == CRYPT_SALT_OK; }

// Compares every byte, so that how long the check takes says nothing of the secret.
bool SameHash(const char* made, const Text& hash) {
  size_t length = std::strlen(made);
  if (length != static_cast<size_t>(hash.size())) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(made[i] ^ hash.data[i]);
  return difference == 0;
}

bool SecretMatches(const Text& secret, const Text& hash) {
  access.hashing = crypt_data{};
  const char* made = crypt_rn(CText(secret).bytes, CText(hash).bytes, &access.hashing, sizeof access.hashing);
  return made != nullptr && SameHash(made, hash);
}

}  // namespace

void RloginSplitClientUser(RloginCaller* caller) {
  caller->tag = TagOf(caller->clientUser.view());
  const int nameStart = caller->tag.empty() ? 0 : caller->tag.size() + 2;
  caller->name = Text(caller->clientUser.view().substr(static_cast<size_t>(nameStart)));
}

bool RloginPeerIsLocal(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) return IsLoopback(peer);
  // A pipe or a pty comes from a process on this host; a socket without a peer from nowhere.
  return errno == ENOTSOCK;
}

const char* RloginAdmit(RloginCaller* caller, bool localPeer) {
  if (localPeer && SettingOf(kTrustLocalSetting) == kTrustLocalOn) return nullptr;
  const Text& tag = caller->tag;
  if (tag.empty()) return "the client user names no system tag, as in [TAG]name";
  const Text hash = SecretHashOf(tag);
  if (hash.empty()) return Why("no secret is set up for system tag %s", tag);
  if (!IsSaltedHash(hash)) return Why("the secret set up for system tag %s is not a salted hash", tag);
  if (caller->serverUser.empty()) return Why("no secret was given for system tag %s", tag);
  const bool matches = SecretMatches(caller->serverUser, hash);
  caller->serverUser.Clear();
  if (!matches) return Why("the secret given for system tag %s is wrong", tag);
  return nullptr;
}
