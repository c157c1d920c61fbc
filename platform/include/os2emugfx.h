// The emulated workstation's screen for programs and tests: configuration before the start, read access to
// the framebuffer, and saving the screen as a PNG file. Not part of the OS/2 interface.
#ifndef OS2EMUGFX_H
#define OS2EMUGFX_H

#include "os2def.h"

OS2_API_BEGIN
#ifdef __cplusplus
extern "C" {
#endif

// Screen configuration for the next workstation start in this process; overrides OS2_SCREEN and
// OS2_DISPLAY. cBitCount 8 (palette), 16, 24 or 32; pszDisplay "headless", "x11", "x11-rootless" or NULL
// (keep). Returns FALSE for a bad value (nothing changes).
BOOL APIENTRY Os2GfxConfigure(LONG cx, LONG cy, ULONG cBitCount, PCSZ pszDisplay);
// Forgets the in-process configuration: the environment counts again.
VOID APIENTRY Os2GfxResetConfig(VOID);

typedef struct _OS2SCREENINFO {
  LONG cx;
  LONG cy;
  ULONG cBitCount;
  LONG cbStride;          // bytes per scan line, a multiple of 4
  const BYTE *pbBits;     // scan lines bottom-up (the first is the bottom one), pixels as GpiQueryBitmapBits
                          // gives them; valid until the workstation stops
  ULONG cPalette;         // 256 on an 8-bit screen, else 0
  ULONG aulPalette[256];  // 0x00RRGGBB
} OS2SCREENINFO, *POS2SCREENINFO;

// FALSE when no workstation runs.
BOOL APIENTRY Os2GfxQueryScreen(POS2SCREENINFO pInfo);
// Lock the screen while reading pbBits directly, so no drawing happens meanwhile.
VOID APIENTRY Os2GfxLockScreen(VOID);
VOID APIENTRY Os2GfxUnlockScreen(VOID);
// Colour of the screen pel at (x, y) (PM coordinates) as 0x00RRGGBB, without the pointer; -1 outside.
LONG APIENTRY Os2GfxQueryPel(LONG x, LONG y);
// Copies the screen as 0x00RRGGBB values into aulRGB, rows top-down, cx * cy entries; with fPointer the
// pointer is composited as a display shows it.
BOOL APIENTRY Os2GfxReadScreenRGB(PULONG aulRGB, ULONG cEntries, BOOL fPointer);
// Changes palette entries of an 8-bit screen (as a palette-managing display driver would); 0x00RRGGBB.
BOOL APIENTRY Os2GfxSetPaletteEntries(ULONG ulStart, ULONG ulCount, const ULONG *aulRGB);
// Writes raw pixels of the screen format into the screen at (x, y) (PM coordinates, lower-left corner),
// rows bottom-up with cbStride bytes each; clipped to the screen.
BOOL APIENTRY Os2GfxWriteScreen(LONG x, LONG y, LONG cx, LONG cy, const BYTE *pbBits, LONG cbStride);
// The pixel memory of a bitmap, for a program that writes or reads pels itself instead of through
// GpiDrawBits: scan lines bottom-up, padded to 4 bytes, pixels as GpiQueryBitmapBits gives them in the
// bitmap's own format (index bitmaps through the colour table of the space they are selected in). Valid
// until the bitmap is deleted. From this call on, copies into the bitmap are never deferred, so the memory
// always holds the bitmap's pels; keeping direct access and drawing through GPI apart (a lock of the
// program's own) is the caller's part.
typedef struct _OS2BITMAPMEMORY {
  LONG cx;
  LONG cy;
  ULONG cBitCount;
  LONG cbStride;  // bytes per scan line, a multiple of 4
  PBYTE pbBits;   // the bottom scan line first
} OS2BITMAPMEMORY, *POS2BITMAPMEMORY;

// FALSE for a handle that is not a bitmap.
BOOL APIENTRY Os2GfxAccessBitmap(HBITMAP hbm, POS2BITMAPMEMORY pMemory);
// Saves the screen as an 8-bit RGB PNG file; with fPointer the pointer is drawn in.
BOOL APIENTRY Os2GfxSaveScreenPNG(PCSZ pszPath, BOOL fPointer);
// The X window that shows a top-level window in x11-rootless mode, or the desktop window in x11 mode
// (hwnd ignored); 0 when there is none.
ULONG APIENTRY Os2GfxQueryX11Window(HWND hwnd);
// Waits until the display driver has shown every change made so far (x11); TRUE at once when headless.
BOOL APIENTRY Os2GfxFlushDisplay(ULONG ulTimeoutMs);

#ifdef __cplusplus
}
#endif
OS2_API_END

#endif
