// libFuzzer target for the profile file reader. Byte 0 even: the rest is a profile file as found on disk,
// which must read back to the same keys after it is written again. Byte 0 odd: the rest is cut into
// application, key and value strings that must survive writing and reading unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <os2.h>
#include <pmshl.h>

#include "prffile.h"

using pmkernel::PrfStore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  if (!(data[0] & 1)) {
    PrfStore st = pmkernel::ParseProfileFile(rest);
    for (auto &a : st) {
      if (a.first.empty() || a.first.size() > PRF_MAX_NAME) abort();
      for (auto &k : a.second)
        if (k.first.empty() || k.first.size() > PRF_MAX_NAME || k.second.size() > PRF_MAX_VALUE) abort();
    }
    if (pmkernel::ParseProfileFile(pmkernel::SerialiseProfileFile(st)) != st) abort();
    return 0;
  }
  // Strings separated by NUL bytes, taken three at a time; empty names are left out as the writer refuses them.
  PrfStore st;
  std::string parts[3];
  size_t i = 0, field = 0;
  for (char c : rest) {
    if (c != '\0') {
      parts[field] += c;
      continue;
    }
    if (++field == 3) {
      if (!parts[0].empty() && !parts[1].empty() && parts[0].size() <= PRF_MAX_NAME &&
          parts[1].size() <= PRF_MAX_NAME)
        st[parts[0]][parts[1]] = parts[2];
      for (auto &p : parts) p.clear();
      field = 0;
    }
    if (++i > 4096) break;
  }
  if (pmkernel::ParseProfileFile(pmkernel::SerialiseProfileFile(st)) != st) abort();
  return 0;
}
