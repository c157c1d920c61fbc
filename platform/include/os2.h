// Umbrella header of the OS/2 layer: the system's code includes this and nothing beneath it.
// Each service family has its own header; the INCL_ switches of the original toolkit are accepted and ignored,
// every family is always declared.
#ifndef OS2_H
#define OS2_H
#include "os2def.h"
#if __has_include("bsedos.h")
#include "bsedos.h"
#endif
#if __has_include("pmwin.h")
#include "pmwin.h"
#endif
#if __has_include("pmgpi.h")
#include "pmgpi.h"
#endif
#if __has_include("pmctls.h")
#include "pmctls.h"
#endif
#if __has_include("pmshl.h")
#include "pmshl.h"
#endif
#endif
