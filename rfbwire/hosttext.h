// Host texts and peer-address texts that the server and the viewer share: "host", "host:N" and
// "host::N", where the host may be an IPv6 literal in brackets ("[::1]:1", "[fe80::1%eth0]::5901"), and
// the text of a socket address as users see it (IPv4 addresses, also when they arrive v4-mapped on an
// IPv6 socket, in dotted form).
#ifndef RFBWIRE_HOSTTEXT_H
#define RFBWIRE_HOSTTEXT_H

#include <sys/socket.h>

#include <stddef.h>

#include <string>

namespace rfbwire {

struct HostText {
  std::string host;  // without brackets
  bool bracketed = false;
  enum Suffix { None, Single, Double } suffix = None;  // nothing, ":N" or "::N" after the host
  std::string number;                                  // the text after the colon(s), unchecked
};

// Splits a host text. A bracketed host must be a numeric IPv6 address and be followed by nothing or by
// ":" or "::"; an unbracketed one ends at its first colon. False when the text is malformed that way or
// the host is empty.
bool SplitHostText(const char *text, HostText &out);

// The decimal number of a suffix: digits only, at most 65535; -1 otherwise.
long SuffixNumber(const std::string &digits);

// The numeric text of an IPv4 or IPv6 socket address into out (at least 46 bytes): dotted for IPv4 and
// for v4-mapped IPv6 (::ffff:a.b.c.d), the IPv6 form otherwise. False for any other family.
bool AddressText(const struct sockaddr *address, socklen_t length, char *out, size_t size);

// The same with the port: "a.b.c.d:port" or "[v6]:port".
std::string AddressPortText(const struct sockaddr *address, socklen_t length);

}  // namespace rfbwire

#endif
