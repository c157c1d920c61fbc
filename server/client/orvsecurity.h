// The security types ORVEX offers a 3.7 or 3.8 client and, under the TLS type, the TLS subtypes; made
// from the "SecurityTypes" setting, whether a password is to be checked, whether a certificate is loaded
// and whether encryption is required.
#ifndef ORVSECURITY_H
#define ORVSECURITY_H

#include <stdint.h>

#include <string>
#include <vector>

namespace orvsecurity {

struct Offer {
  std::vector<uint8_t> types;      // in order; the TLS type stands where its first subtype was listed
  std::vector<uint32_t> subtypes;  // the TLS subtypes, in order (empty: no TLS type offered)
};

// Parses the setting: numbers separated by commas or blanks, each 1, 2, 19 (every TLS subtype), 257, 258,
// 260 or 261. False with the reason in error for anything else.
bool Parse(const std::string &text, std::vector<uint32_t> &entries, std::string &error);

struct Conditions {
  bool password = false;           // the DES challenge is to run
  bool tls = false;                // TLS is available
  bool certificate = false;        // a certificate is loaded (X.509 subtypes)
  bool requireEncryption = false;  // types 1 and 2 are not offered
};

// The offer. An empty list means the default: the X.509 subtypes (with a certificate), the anonymous
// ones, then the plain type. Whether the DES challenge runs follows the password, not the list: with a
// password every entry means its challenge form (1 -> 2, 257 -> 258, 260 -> 261), without one its form
// without authentication, so that no listed type can skip the password.
Offer Make(const std::vector<uint32_t> &entries, const Conditions &conditions);

// What a subtype asks of the two ends.
bool IsX509(uint32_t subtype);
bool HasChallenge(uint32_t subtype);

}  // namespace orvsecurity

#endif
