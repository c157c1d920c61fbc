// orvmkcert HOST CERTFILE KEYFILE [DAYS]: a self-signed certificate for HOST and its key (owner-only), as
// PEM files for the settings "TLSCertFile" and "TLSKeyFile". Viewers trust it by using CERTFILE as their CA
// file.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "orvtls.h"

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: orvmkcert HOST CERTFILE KEYFILE [DAYS]\n");
    return 2;
  }
  const int days = argc == 5 ? atoi(argv[4]) : 365;
  if (days <= 0) {
    fprintf(stderr, "orvmkcert: DAYS must be a positive number\n");
    return 2;
  }
  std::string error;
  if (!orvtls::MakeSelfSigned(argv[1], argv[2], argv[3], days, error)) {
    fprintf(stderr, "orvmkcert: %s\n", error.c_str());
    return 1;
  }
  printf("certificate for %s in %s, key in %s (owner-only)\n", argv[1], argv[2], argv[3]);
  return 0;
}
