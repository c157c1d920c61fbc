#include "orvpasswd.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "orvlog.h"

namespace {

// Reads n bytes from the kernel's random source: getrandom, or /dev/urandom on a kernel without it.
bool ReadRandom(uint8_t *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ENOSYS) break;
    return false;
  }
  if (got == n) return true;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  close(fd);
  return got == n;
}

}  // namespace

orvPasswd::FromClear::FromClear() {
  orvlog.Print(9, "orvPasswd : PASSWD : FromClear called\n");
  orvdes::EncryptPassword("", stored);
}

orvPasswd::FromClear::~FromClear() { orvdes::Wipe(stored, sizeof stored); }

orvPasswd::FromText::FromText(const char *clear) {
  orvlog.Print(9, "orvPasswd : PASSWD : FromText called\n");
  orvdes::EncryptPassword(clear, stored);
}

orvPasswd::FromText::~FromText() { orvdes::Wipe(stored, sizeof stored); }

orvPasswd::ToText::ToText(const uint8_t *stored) {
  orvlog.Print(9, "orvPasswd : PASSWD : ToText called\n");
  text = orvdes::DecryptPassword(stored);
  if (text == nullptr) orvlog.Print(0, "orvPasswd : PASSWD : out of memory\n");
}

orvPasswd::ToText::~ToText() { orvdes::FreeClearText(text); }

bool orvPasswd::MakeChallenge(uint8_t challenge[orvdes::ChallengeSize]) {
  if (ReadRandom(challenge, orvdes::ChallengeSize)) return true;
  orvlog.Print(0, "orvPasswd : PASSWD : failed to read random bytes for the challenge (%s)\n", strerror(errno));
  memset(challenge, 0, orvdes::ChallengeSize);
  return false;
}

bool orvPasswd::CheckResponse(const uint8_t challenge[orvdes::ChallengeSize],
                              const uint8_t response[orvdes::ChallengeSize], const char *clearPassword) {
  if (clearPassword == nullptr) return false;
  uint8_t expected[orvdes::ChallengeSize];
  memcpy(expected, challenge, sizeof expected);
  orvdes::EncryptChallenge(expected, clearPassword);
  uint8_t diff = 0;
  for (int i = 0; i < orvdes::ChallengeSize; ++i) diff = static_cast<uint8_t>(diff | (expected[i] ^ response[i]));
  orvdes::Wipe(expected, sizeof expected);
  return diff == 0;
}
