// The profile file's form: reading it into applications and keys, and writing it back.
#include "prffile.h"

#include <os2.h>
#include <pmshl.h>

#include <cstring>
#include <zlib.h>

namespace pmkernel {

namespace {

const char kMagic[4] = {'V', 'P', 'R', 'F'};

uint32_t Get32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s.push_back(char((v >> (8 * i)) & 0xFF));
}

} // namespace

PrfStore ParseProfileFile(const std::string &buf) {
  PrfStore st;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(buf.data());
  size_t n = buf.size(), pos = 8;
  if (n < 8 || memcmp(p, kMagic, 4) != 0 || Get32(p + 4) != 1)
    return st;
  while (n - pos >= 16) {
    uint32_t al = Get32(p + pos), kl = Get32(p + pos + 4), vl = Get32(p + pos + 8), crc = Get32(p + pos + 12);
    if (al == 0 || al > PRF_MAX_NAME || kl == 0 || kl > PRF_MAX_NAME || vl > PRF_MAX_VALUE)
      break;
    size_t need = size_t(al) + kl + vl;
    if (need > n - pos - 16)
      break;
    uLong c = crc32(0L, p + pos, 12);
    c = crc32(c, p + pos + 16, uInt(need));
    if (uint32_t(c) != crc)
      break;
    const char *s = reinterpret_cast<const char *>(p + pos + 16);
    st[std::string(s, al)][std::string(s + al, kl)] = std::string(s + al + kl, vl);
    pos += 16 + need;
  }
  return st;
}

std::string SerialiseProfileFile(const PrfStore &st) {
  std::string out(kMagic, 4);
  Put32(out, 1);
  for (auto &a : st)
    for (auto &k : a.second) {
      std::string rec;
      Put32(rec, uint32_t(a.first.size()));
      Put32(rec, uint32_t(k.first.size()));
      Put32(rec, uint32_t(k.second.size()));
      std::string body = a.first + k.first + k.second;
      uLong c = crc32(0L, reinterpret_cast<const Bytef *>(rec.data()), 12);
      c = crc32(c, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()));
      Put32(rec, uint32_t(c));
      out += rec;
      out += body;
    }
  return out;
}

} // namespace pmkernel
