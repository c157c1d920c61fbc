// A module for the module-loading tests: one exported entry and a resource of its own.
#include <os2.h>

extern "C" __attribute__((visibility("default"))) int KTestAdd(int a, int b) { return a + b; }
