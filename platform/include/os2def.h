// Basic types of the OS/2 programming interface as this layer defines them.
// Integers keep their OS/2 widths (ULONG is 32 bits); handles are 32-bit numbers looked up in tables,
// never pointers, so a stale or foreign handle can be refused instead of dereferenced.
#ifndef OS2DEF_H
#define OS2DEF_H

#include <stdint.h>
#include <stddef.h>

#define APIENTRY
#define EXPENTRY
#define FAR

// The layer's interface. libos2.so is built with hidden visibility, and each public header encloses its
// declarations in OS2_API_BEGIN / OS2_API_END: exactly what the public headers declare (the OS/2 calls,
// the layer's Os2Emu and Os2Gfx calls, the TCP/IP calls, WinKbdPacket) is exported, and no helper of the
// layer can become an accidental API. A bracket rather than a mark in APIENTRY, because APIENTRY and
// EXPENTRY also stand in function-pointer types and on static window procedures, where a visibility has
// no meaning.
#define OS2_API_BEGIN _Pragma("GCC visibility push(default)")
#define OS2_API_END _Pragma("GCC visibility pop")

typedef void VOID;
typedef void *PVOID;
typedef char CHAR;
typedef char *PCHAR;
typedef char *PSZ;
typedef const char *PCSZ;
typedef unsigned char UCHAR;
typedef unsigned char *PUCHAR;
typedef unsigned char BYTE;
typedef unsigned char *PBYTE;
typedef int16_t SHORT;
typedef int16_t *PSHORT;
typedef uint16_t USHORT;
typedef uint16_t *PUSHORT;
typedef int32_t LONG;
typedef int32_t *PLONG;
typedef uint32_t ULONG;
typedef uint32_t *PULONG;
typedef uint32_t BOOL;
typedef uint32_t *PBOOL;
typedef uint32_t APIRET;
typedef int32_t FIXED;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define NULLHANDLE ((LHANDLE)0)

typedef uint32_t LHANDLE;
typedef LHANDLE HWND, *PHWND;
typedef LHANDLE HAB, *PHAB;
typedef LHANDLE HMQ, *PHMQ;
typedef LHANDLE HPS, *PHPS;
typedef LHANDLE HDC, *PHDC;
typedef LHANDLE HBITMAP, *PHBITMAP;
typedef LHANDLE HPAL, *PHPAL;
typedef LHANDLE HPOINTER, *PHPOINTER;
typedef LHANDLE HMODULE, *PHMODULE;
typedef LHANDLE HEV, *PHEV;
typedef LHANDLE HMTX, *PHMTX;
typedef LHANDLE HATOMTBL;
typedef LHANDLE HSWITCH, *PHSWITCH;
typedef LHANDLE HAPP;
typedef LHANDLE HINI;
typedef LHANDLE HRGN;
typedef LHANDLE HACCEL;
typedef LHANDLE HFILE;
typedef uint32_t PID, *PPID;
typedef uint32_t TID, *PTID;
typedef uint32_t ATOM;
typedef uint32_t COLOR;

// Message parameters carry pointers inside a process, so they are pointer-sized here.
typedef void *MPARAM;
typedef MPARAM *PMPARAM;
typedef void *MRESULT;
typedef MRESULT *PMRESULT;

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(void *)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(ULONG)(h))
#define MPFROMCHAR(c) ((MPARAM)(uintptr_t)(USHORT)(c))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define MPFROMSH2CH(s, uc1, uc2) \
  ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s)) | (((ULONG)(UCHAR)(uc1)) << 16) | (((ULONG)(UCHAR)(uc2)) << 24)))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))

#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define HWNDFROMMP(mp) ((HWND)(ULONG)(uintptr_t)(mp))
#define CHAR1FROMMP(mp) ((UCHAR)((ULONG)(uintptr_t)(mp)))
#define CHAR2FROMMP(mp) ((UCHAR)(((ULONG)(uintptr_t)(mp)) >> 8))
#define CHAR3FROMMP(mp) ((UCHAR)(((ULONG)(uintptr_t)(mp)) >> 16))
#define CHAR4FROMMP(mp) ((UCHAR)(((ULONG)(uintptr_t)(mp)) >> 24))
#define SHORT1FROMMP(mp) ((USHORT)((ULONG)(uintptr_t)(mp)))
#define SHORT2FROMMP(mp) ((USHORT)(((ULONG)(uintptr_t)(mp)) >> 16))
#define LONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))

#define MRFROMP(p) ((MRESULT)(void *)(p))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(s1, s2) ((MRESULT)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define LONGFROMMR(mr) ((ULONG)(uintptr_t)(mr))
#define SHORT1FROMMR(mr) ((USHORT)((ULONG)(uintptr_t)(mr)))
#define SHORT2FROMMR(mr) ((USHORT)(((ULONG)(uintptr_t)(mr)) >> 16))
#define PVOIDFROMMR(mr) ((PVOID)(mr))

#define MAKEULONG(l, h) ((ULONG)(((USHORT)(l)) | ((ULONG)((USHORT)(h))) << 16))
#define MAKELONG(l, h) ((LONG)MAKEULONG(l, h))
#define MAKEUSHORT(l, h) (((USHORT)(l)) | ((USHORT)(h)) << 8)
#define LOUSHORT(l) ((USHORT)((ULONG)(l)))
#define HIUSHORT(l) ((USHORT)(((ULONG)(l)) >> 16))
#define LOUCHAR(w) ((UCHAR)(w))
#define HIUCHAR(w) ((UCHAR)(((USHORT)(w) >> 8) & 0xff))

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;
typedef struct _POINTS {
  SHORT x;
  SHORT y;
} POINTS, *PPOINTS;
// PM rectangles: origin bottom-left, xRight and yTop exclusive.
typedef struct _RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
} RECTL, *PRECTL;
typedef struct _SIZEL {
  LONG cx;
  LONG cy;
} SIZEL, *PSIZEL;

typedef struct _RGB {
  BYTE bBlue;
  BYTE bGreen;
  BYTE bRed;
} RGB, *PRGB;
typedef struct _RGB2 {
  BYTE bBlue;
  BYTE bGreen;
  BYTE bRed;
  BYTE fcOptions;
} RGB2, *PRGB2;

#endif
