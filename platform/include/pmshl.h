// Shell services of the OS/2 layer: profiles (the user profile, the system profile and private profile
// files). WinStartApp and the switch list are declared in pmwin.h.
//
// Profiles are files of applications, each holding keys with binary values (strings are stored with
// their terminating zero). Every write replaces the file atomically (a temporary file, flushed to disk,
// renamed over the old one) under a lock, so a crash leaves the old or the new file and two processes
// writing the same file lose no key. A damaged file reads as empty or as the part before the damage.
// The user profile is the file named by OS2_INI (default $HOME/.config/vantrel/os2.ini); the system
// profile is os2sys.ini in the same directory.
#ifndef PMSHL_H
#define PMSHL_H

#include "os2def.h"

OS2_API_BEGIN
#ifdef __cplusplus
extern "C" {
#endif

typedef const void *CPVOID;

#define HINI_PROFILE ((HINI)0)
#define HINI_USERPROFILE ((HINI)0xFFFFFFFFu)
#define HINI_SYSTEMPROFILE ((HINI)0xFFFFFFFEu)
#define HINI_USER HINI_USERPROFILE
#define HINI_SYSTEM HINI_SYSTEMPROFILE

// Largest application or key name and largest value accepted (bytes).
#define PRF_MAX_NAME 1024
#define PRF_MAX_VALUE (1024UL * 1024)

// Opens a private profile file (created empty when it does not exist). NULLHANDLE on failure.
HINI APIENTRY PrfOpenProfile(HAB hab, PCSZ pszFileName);
BOOL APIENTRY PrfCloseProfile(HINI hini);

// With pszApp NULL the buffer receives the application names, with pszKey NULL the key names of the
// application: each name zero-terminated, the list ended by one more zero.
BOOL APIENTRY PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer, PULONG pulBufferLength);
BOOL APIENTRY PrfQueryProfileSize(HINI hini, PCSZ pszApp, PCSZ pszKey, PULONG pulReqLen);
// Copies the value (or the default when the key is absent) with a terminating zero, truncated to the
// buffer; returns the bytes copied including the zero (0 when nothing was copied).
ULONG APIENTRY PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                                     ULONG cchBufferMax);
// The value read as a decimal integer (optional sign, leading blanks); the default when the key is
// absent, 0 when the value does not start with a number.
LONG APIENTRY PrfQueryProfileInt(HINI hini, PCSZ pszApp, PCSZ pszKey, LONG sDefault);

// pData NULL (or pszData NULL) deletes the key; pszKey NULL deletes the whole application.
BOOL APIENTRY PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, CPVOID pData, ULONG cchDataLen);
BOOL APIENTRY PrfWriteProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszData);

#ifdef __cplusplus
}
#endif
OS2_API_END

#endif
