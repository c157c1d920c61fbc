#include "password.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "des.h"

namespace orvdes {

const char *const PasswordStoreKeyVariable = "VANTREL_STORE_KEY";
const uint8_t DefaultPasswordStoreKey[8] = {0x5a, 0x0c, 0x91, 0x3e, 0x7d, 0x44, 0xb2, 0x1f};

namespace {

std::mutex keyLock;
bool keyKnown = false;
uint8_t storeKey[8];

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The password's first 8 characters, padded with zero bytes.
void PadPassword(const char *text, uint8_t out[8]) {
  memset(out, 0, 8);
  if (text == nullptr) return;
  for (int i = 0; i < MaxPasswordLength && text[i] != '\0'; ++i) out[i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

void Wipe(void *p, size_t n) {
  volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
  while (n--) *v++ = 0;
}

bool ParsePasswordStoreKey(const char *text, uint8_t key[8]) {
  if (text == nullptr || strlen(text) != 16) return false;
  uint8_t parsed[8];
  for (int i = 0; i < 8; ++i) {
    int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    parsed[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  memcpy(key, parsed, 8);
  Wipe(parsed, sizeof parsed);
  return true;
}

void PasswordStoreKey(uint8_t key[8]) {
  std::lock_guard<std::mutex> guard(keyLock);
  if (!keyKnown) {
    memcpy(storeKey, DefaultPasswordStoreKey, 8);
    const char *setting = getenv(PasswordStoreKeyVariable);
    if (setting != nullptr && *setting != '\0' && !ParsePasswordStoreKey(setting, storeKey)) {
      // The value itself is not echoed: it is meant to be a secret of the installation.
      fprintf(stderr, "orvdes : %s is not 16 hexadecimal digits, using the default password-store key\n",
              PasswordStoreKeyVariable);
    }
    keyKnown = true;
  }
  memcpy(key, storeKey, 8);
}

void SetPasswordStoreKey(const uint8_t key[8]) {
  std::lock_guard<std::mutex> guard(keyLock);
  memcpy(storeKey, key, 8);
  keyKnown = true;
}

int EncryptPassword(const char *text, uint8_t out[8]) {
  uint8_t clear[8], key[8];
  PadPassword(text, clear);
  PasswordStoreKey(key);
  RfbDes(key, Encrypt, clear, out);
  Wipe(clear, sizeof clear);
  Wipe(key, sizeof key);
  return StoredPasswordSize;
}

char *DecryptPassword(const uint8_t stored[8]) {
  char *text = static_cast<char *>(malloc(ClearTextSize));
  if (text == nullptr) return nullptr;
  uint8_t key[8], clear[8];
  PasswordStoreKey(key);
  RfbDes(key, Decrypt, stored, clear);
  memcpy(text, clear, 8);
  text[8] = '\0';
  Wipe(clear, sizeof clear);
  Wipe(key, sizeof key);
  return text;
}

void FreeClearText(char *text) {
  if (text == nullptr) return;
  Wipe(text, ClearTextSize);
  free(text);
}

void EncryptChallenge(uint8_t bytes[16], const char *passwd) {
  uint8_t key[8];
  PadPassword(passwd, key);
  RfbDes(key, Encrypt, bytes, bytes);
  RfbDes(key, Encrypt, bytes + 8, bytes + 8);
  Wipe(key, sizeof key);
}

}  // namespace orvdes
