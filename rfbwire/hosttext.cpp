#include "hosttext.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

namespace rfbwire {

namespace {

bool NumericIPv6(const std::string &text) {
  addrinfo hints = {};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo *list = nullptr;
  if (text.empty() || getaddrinfo(text.c_str(), nullptr, &hints, &list) != 0) return false;
  freeaddrinfo(list);
  return true;
}

}  // namespace

bool SplitHostText(const char *text, HostText &out) {
  out = HostText();
  if (text == nullptr) return false;
  const char *rest = nullptr;
  if (text[0] == '[') {
    const char *close = strchr(text, ']');
    if (close == nullptr) return false;
    out.host.assign(text + 1, close);
    if (!NumericIPv6(out.host)) return false;
    out.bracketed = true;
    rest = close + 1;
    if (*rest != '\0' && *rest != ':') return false;
  } else {
    const char *colon = strchr(text, ':');
    rest = colon ? colon : text + strlen(text);
    out.host.assign(text, rest);
  }
  if (out.host.empty()) return false;
  if (rest[0] == ':' && rest[1] == ':') {
    out.suffix = HostText::Double;
    out.number = rest + 2;
  } else if (rest[0] == ':') {
    out.suffix = HostText::Single;
    out.number = rest + 1;
  }
  return true;
}

long SuffixNumber(const std::string &digits) {
  if (digits.empty() || digits.size() > 5) return -1;
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : -1;
}

bool AddressText(const struct sockaddr *address, socklen_t length, char *out, size_t size) {
  if (address == nullptr || out == nullptr || size < INET6_ADDRSTRLEN) return false;
  if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
    return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, out, socklen_t(size)) !=
           nullptr;
  }
  if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) return inet_ntop(AF_INET, a.s6_addr + 12, out, socklen_t(size)) != nullptr;
    return inet_ntop(AF_INET6, &a, out, socklen_t(size)) != nullptr;
  }
  return false;
}

std::string AddressPortText(const struct sockaddr *address, socklen_t length) {
  char text[INET6_ADDRSTRLEN];
  if (!AddressText(address, length, text, sizeof text)) return std::string();
  unsigned port = 0;
  if (address->sa_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
  else
    port = ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
  const bool v6 = strchr(text, ':') != nullptr;
  return (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + std::to_string(port);
}

}  // namespace rfbwire
