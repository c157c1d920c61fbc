#include "orvsecurity.h"

#include <stdlib.h>

#include <algorithm>

#include "rfbwire.h"

namespace orvsecurity {

bool Parse(const std::string &text, std::vector<uint32_t> &entries, std::string &error) {
  entries.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ',' || text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = text.find_first_of(", \t", i);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(i, end - i);
    char *stop = nullptr;
    const unsigned long value = strtoul(item.c_str(), &stop, 10);
    const bool known =
        stop && *stop == '\0' && !item.empty() && item[0] >= '0' && item[0] <= '9' &&
        (value == rfbwire::securityNone || value == rfbwire::securityChallenge || value == rfbwire::securityTls ||
         value == rfbwire::tlsAnonNone || value == rfbwire::tlsAnonChallenge || value == rfbwire::tlsX509None ||
         value == rfbwire::tlsX509Challenge);
    if (!known) {
      error = "unknown security type \"" + item + "\" (known: 1, 2, 19, 257, 258, 260, 261)";
      entries.clear();
      return false;
    }
    entries.push_back(static_cast<uint32_t>(value));
    i = end;
  }
  return true;
}

bool IsX509(uint32_t subtype) { return subtype == rfbwire::tlsX509None || subtype == rfbwire::tlsX509Challenge; }

bool HasChallenge(uint32_t subtype) {
  return subtype == rfbwire::tlsAnonChallenge || subtype == rfbwire::tlsX509Challenge;
}

Offer Make(const std::vector<uint32_t> &entries, const Conditions &conditions) {
  const bool password = conditions.password;
  std::vector<uint32_t> list = entries;
  if (list.empty()) list = {rfbwire::securityTls, rfbwire::securityChallenge};
  Offer offer;
  auto addType = [&](uint8_t type) {
    if (std::find(offer.types.begin(), offer.types.end(), type) == offer.types.end()) offer.types.push_back(type);
  };
  auto addSubtype = [&](uint32_t subtype) {
    if (!conditions.tls || (IsX509(subtype) && !conditions.certificate)) return;
    if (std::find(offer.subtypes.begin(), offer.subtypes.end(), subtype) != offer.subtypes.end()) return;
    offer.subtypes.push_back(subtype);
    addType(rfbwire::securityTls);
  };
  for (uint32_t entry : list) {
    switch (entry) {
      case rfbwire::securityNone:
      case rfbwire::securityChallenge:
        if (!conditions.requireEncryption) addType(password ? rfbwire::securityChallenge : rfbwire::securityNone);
        break;
      case rfbwire::securityTls:
        addSubtype(password ? rfbwire::tlsX509Challenge : rfbwire::tlsX509None);
        addSubtype(password ? rfbwire::tlsAnonChallenge : rfbwire::tlsAnonNone);
        break;
      case rfbwire::tlsAnonNone:
      case rfbwire::tlsAnonChallenge:
        addSubtype(password ? rfbwire::tlsAnonChallenge : rfbwire::tlsAnonNone);
        break;
      case rfbwire::tlsX509None:
      case rfbwire::tlsX509Challenge:
        addSubtype(password ? rfbwire::tlsX509Challenge : rfbwire::tlsX509None);
        break;
      default:
        break;
    }
  }
  return offer;
}

}  // namespace orvsecurity
