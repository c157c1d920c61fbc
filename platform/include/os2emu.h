// The layer's own interface (not OS/2): configure, start and stop the emulated workstation in-process,
// wait until it is idle, start emulated processes, and feed hardware input. For programs and tests.
#ifndef OS2EMU_H
#define OS2EMU_H

#include "os2def.h"

OS2_API_BEGIN
#ifdef __cplusplus
extern "C" {
#endif

// Sets a configuration value before the workstation starts; it takes precedence over the environment
// variable of the same name. Names: "OS2_SCREEN" (WIDTHxHEIGHTxBITS, default 1024x768x32; bits 8, 16, 24,
// 32), "OS2_DISPLAY" (headless | x11 | x11-rootless; default headless), "OS2_VERSION" (major.minor,
// default 20.45), "OS2_INI" (user profile path), "OS2_RUNTIME" (runtime directory). A NULL value removes
// the override. Returns FALSE for an unknown name, a malformed value, or while the workstation runs.
BOOL Os2EmuSetConfig(PCSZ pszName, PCSZ pszValue);
// The value in effect (override, else environment, else default), copied into the buffer; FALSE when it
// does not fit or the name is unknown.
BOOL Os2EmuQueryConfig(PCSZ pszName, PSZ pszBuffer, ULONG cbBuffer);

// Starts the workstation (screen, display driver, system-input thread, timers). WinInitialize starts it
// too when it is not running. TRUE when it runs afterwards.
BOOL Os2EmuStart(void);
// Marks this process as a short-lived command process: one that only posts to a window of another
// process (found, say, through named shared memory), perhaps shows a message box, and ends. Its
// workstation then starts with the headless driver whatever OS2_DISPLAY says in the environment, so it
// opens no display of its own (posting to another process's window needs none); only OS2_DISPLAY set
// with Os2EmuSetConfig in this process overrides that. Call it before WinInitialize. On its headless
// screen a message box would have nobody to answer it, so there WinMessageBox writes the caption, the
// text and the buttons to standard error ("Caption: text [OK]", continuation lines indented by two
// blanks, " -> X" naming the button taken when there are several) and returns at once with the default
// button (MB_DEFBUTTON2 / MB_DEFBUTTON3 when the box has it, else the first). FALSE while the
// workstation runs.
BOOL Os2EmuCommandProcess(void);
// Stops it: destroys every window, queue, timer and hook, stops the display driver. Every handle handed
// out before becomes stale. Threads that still use the window manager get errors.
void Os2EmuStop(void);
BOOL Os2EmuIsRunning(void);

// Waits until the workstation is idle: no hardware input waiting; no posted, sent or paint message
// pending in any queue; no thread inside a window procedure for a sent message, or still at work on a
// message it took (until it has dispatched it or come back to its queue); no thread that owns windows
// away from its queue; no timer due within msQuiet milliseconds (a periodic timer counts only when its
// next expiry is that close). A thread with a queue but no window that does other work (blocks on a
// socket, say) has nothing pending. FALSE after msTimeout without reaching that state. The calling
// thread's own queue does not count, nor input that waits for it to take a press or key from that queue
// first.
BOOL Os2EmuWaitIdle(ULONG msTimeout, ULONG msQuiet);

// An emulated program: entry(argc, argv) runs on a new thread bound to a new emulated process record.
typedef int (*PFNOS2EMUMAIN)(int argc, char **argv);
// Makes a program known by name, so WinStartApp with that executable name (without path and extension,
// case-insensitive) starts it as an emulated process. type: PROG_PM (3) or PROG_WINDOWABLEVIO (2).
BOOL Os2EmuRegisterProgram(PCSZ pszName, ULONG type, PFNOS2EMUMAIN entry);
// Starts an emulated process directly; returns its process id (0 on failure). The arguments are copied.
PID Os2EmuStartProcess(PCSZ pszName, ULONG type, PFNOS2EMUMAIN entry, int argc, const char *const *argv);
// Waits for an emulated process to end; TRUE when it did within msTimeout (then *pExit holds its result).
BOOL Os2EmuWaitProcess(PID pid, ULONG msTimeout, PLONG pExit);
// Threads started with DosCreateThread run for the process of the thread that starts them. A thread
// started another way (std::thread, omni_thread, pthread_create) runs for the host process until it
// calls this with the pid of the emulated process it works for (the starter reads it with
// DosGetInfoBlocks, pib_ulpid, and hands it over); 0 or the host's pid binds it to the host again.
// FALSE for an unknown or ended process.
BOOL Os2EmuJoinProcess(PID pid);

// Hardware input, as a display driver delivers it (screen coordinates, PM origin bottom-left).
void Os2EmuPointerMove(LONG x, LONG y);
void Os2EmuButton(ULONG button, BOOL fDown);                    // button 1..3
void Os2EmuKey(USHORT scan, USHORT vkey, USHORT ch, BOOL fUp);  // vkey 0 for a character key

// Changes the running screen's size and bit count (8, 16, 24, 32), as a mode switch of the display
// driver does: the desktop takes the new size, every window is repainted, the pointer is kept on the
// screen, and the top-level windows are posted WM_SYSVALUECHANGED (SV_CXSCREEN, SV_CYSCREEN) and, for
// a new bit count, WM_REALIZEPALETTE. With the x11 driver its window takes the new size too; FALSE for
// a bad mode, while no workstation runs, or with the x11-rootless driver. From outside: write
// WIDTHxHEIGHTxBITS to the file "screen-mode" in the runtime directory (OS2_RUNTIME) and send the
// workstation's process SIGUSR1.
BOOL Os2EmuSetScreenMode(LONG cx, LONG cy, ULONG cBitCount);

// Workstation lock state: TRUE from WinLockupSystem until the lockup password is typed into the lock.
BOOL Os2EmuIsLocked(void);
// Sets the lockup password (4 to 63 characters): the user profile keeps only a salted hash of it
// (application "PM_Lockup", key "LockupPassword"). FALSE for a password of another length or when the
// profile cannot be written. Without one, the first lock asks for a new password before anything else.
BOOL APIENTRY Os2EmuSetLockupPassword(PCSZ pszPassword);
// Whether a lockup password is set.
BOOL APIENTRY Os2EmuLockupPasswordSet(void);

// Resources compiled into a program or module (cmake/OrvResources.cmake generates the calls): a table of
// {type, id, data, size} entries registered when the image loads, for DosGetResource, and removed when it
// unloads.
void OrvRegisterResources(const void *table, unsigned int count);
void OrvUnregisterResources(const void *table);

#ifdef __cplusplus
}
#endif
OS2_API_END

#endif
