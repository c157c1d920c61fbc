// Process-wide hook state of the server: the hook library TALINHK with its seven exports bound by name,
// installing and releasing the system-wide hooks, input playback under the input lock, the screen
// height and the main thread's anchor block, and the exit-list handler that releases leftover hooks.
#ifndef ORVHOOKS_H
#define ORVHOOKS_H

#include <os2.h>

// Name under which the hook library is loaded.
#define ORV_HOOK_LIBRARY "TALINHK"

// The seven entry points, in binding order.
typedef VOID(APIENTRY *PFNZQSETHOOKSPROPS)(ULONG drawRectMsg, ULONG mouseMsg, ULONG deferredMsg, ULONG useTimer,
                                           ULONG useDeferred);
typedef VOID(APIENTRY *PFNZQSETHMQ)(HMQ hmq);
typedef VOID(APIENTRY *PFNZQUNSETHMQ)(VOID);
typedef VOID(APIENTRY *PFNZQMOUSEEVENT)(HAB hab, ULONG flags, LONG x, LONG y);
typedef VOID(APIENTRY *PFNZQKEYBEVENT)(HAB hab, UCHAR vkey, UCHAR ch, ULONG keyFlags);

// Atom names of the hook messages.
#define ORV_ATOM_DRAWRECT "ORVEX.Update.DrawRect"
#define ORV_ATOM_MOUSE "ORVEX.Update.Mouse"
#define ORV_ATOM_DEFERRED "ORVEXHooks.Deferred.UpdateMessage"

// Loads TALINHK, registers ExitCleanup as exit-list handler and binds the seven exports by name. TRUE
// when the library is loaded and every export was found; loading twice is harmless.
BOOL LoadHookLibrary();
// Releases leftover hooks and frees the library (the orderly end; sets the clean-exit flag).
VOID FreeHookLibrary();
BOOL HookLibraryLoaded();

// Called by the desktop thread when capture starts, with the queue of its hook window and the server's
// "UseTimer" and "UseDeferred" values. Loads the library on first use.
VOID InstallHooks(HMQ hmq, BOOL useTimer, BOOL useDeferred);
// Called by the desktop when capture ends.
VOID RemoveHooks();
BOOL HooksInstalled();
// The atom values held while the hooks are installed (0 otherwise).
ULONG HookDrawRectMsg();
ULONG HookMouseMsg();
ULONG HookDeferredMsg();

// Input playback; arguments passed unchanged to "ZQ_mouse_event" and "ZQ_keyb_event". Nothing happens
// while the hooks are not installed.
VOID ForwardMouseEvent(HAB hab, ULONG flags, LONG x, LONG y);
VOID ForwardKeyEvent(HAB hab, UCHAR vkey, UCHAR ch, ULONG keyFlags);

// Opens, posts and closes the five screen-blanker semaphores (those that exist), in order.
VOID WakeScreenBlankers();

// The screen height (SV_CYSCREEN), read once: by SetScreenHeight at start-up, else at the first query.
SHORT ScreenHeight();
VOID SetScreenHeight(SHORT height);
// The main thread's anchor block (0 when the program has not set one).
HAB MainAnchorBlock();
VOID SetMainAnchorBlock(HAB hab);

// The exit-list handler: releases the hooks and frees the library when the process ends without the
// orderly shutdown.
VOID APIENTRY ExitCleanup(ULONG termCode);

#endif
