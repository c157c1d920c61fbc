// orvex-password: sets the server password in the user profile from the terminal.
//
//   orvex-password            reads the password as one line from standard input
//   orvex-password -check     exit code 0 when a non-empty password is stored, 1 when none is
//
// Only the stored 8-byte form is written (profile application "Vantrel", key ORV_KEY_PASSWORD); the clear
// text never reaches the command line, the environment or the profile. A password longer than eight
// characters is cut to its first eight, as every RFB password is.
#include <stdio.h>
#include <string.h>

#include "orvpasswd.h"
#include "orvproperties.h"

namespace {

bool StoredPasswordSet() {
  uint8_t stored[8];
  ULONG size = sizeof(stored);
  ULONG actual = 0;
  if (!PrfQueryProfileSize(HINI_USERPROFILE, ORV_PROFILE_APP, ORV_KEY_PASSWORD, &actual) ||
      actual != sizeof(stored) ||
      !PrfQueryProfileData(HINI_USERPROFILE, ORV_PROFILE_APP, ORV_KEY_PASSWORD, stored, &size))
    return false;
  orvPasswd::ToText clear(stored);
  orvdes::Wipe(stored, sizeof(stored));
  return !clear.IsEmpty();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "-check") == 0) return StoredPasswordSet() ? 0 : 1;
  if (argc != 1) {
    fprintf(stderr, "usage: orvex-password [-check]   (the password is read from standard input)\n");
    return 2;
  }
  char line[256];
  if (fgets(line, sizeof(line), stdin) == nullptr) {
    fprintf(stderr, "orvex-password: no password given\n");
    return 1;
  }
  line[strcspn(line, "\r\n")] = '\0';
  if (line[0] == '\0') {
    fprintf(stderr, "orvex-password: the password is empty; nothing stored\n");
    return 1;
  }
  if (strlen(line) > 8) fprintf(stderr, "orvex-password: only the first 8 characters count\n");
  orvPasswd::FromText stored(line);
  orvdes::Wipe(line, sizeof(line));
  if (!PrfWriteProfileData(HINI_USERPROFILE, ORV_PROFILE_APP, ORV_KEY_PASSWORD, stored.Data(), 8)) {
    fprintf(stderr, "orvex-password: the user profile cannot be written\n");
    return 1;
  }
  return 0;
}
