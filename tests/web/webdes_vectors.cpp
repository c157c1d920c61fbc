// Prints challenge responses made by the project's DES, one per line as hexadecimal password, challenge and
// response, for the browser viewer's test to compare its own DES with.
#include <cstdio>
#include <cstring>

#include "password.h"

int main() {
  const char *passwords[] = {"", "a", "secret", "12345678", "123456789", "pass word", "\xe9t\xe9", "\x7f\x80\xff"};
  unsigned seed = 12345;
  for (const char *pw : passwords) {
    for (int round = 0; round < 3; ++round) {
      unsigned char challenge[16], response[16];
      for (unsigned char &b : challenge) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
      }
      memcpy(response, challenge, 16);
      orvdes::EncryptChallenge(response, pw);
      for (const char *p = pw; *p; ++p) printf("%02x", static_cast<unsigned char>(*p));
      printf(" ");
      for (unsigned char b : challenge) printf("%02x", b);
      printf(" ");
      for (unsigned char b : response) printf("%02x", b);
      printf("\n");
    }
  }
  return 0;
}
