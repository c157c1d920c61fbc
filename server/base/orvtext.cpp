#include "orvtext.h"

#include <string.h>

char *orvCopyText(const char *text) {
  const size_t n = strlen(text);
  char *copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}
