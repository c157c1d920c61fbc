#include "orvstream.h"

OrvStream::~OrvStream() {}

BOOL OrvStream::SendAll2(const char *first, int firstLength, const char *second, int secondLength) {
  return SendAll(first, firstLength) && SendAll(second, secondLength);
}
