// Small text helpers of the server.
#ifndef ORVTEXT_H
#define ORVTEXT_H

// A heap copy of a zero-terminated text, freed with delete[].
char *orvCopyText(const char *text);

#endif
