// Kernel services of the OS/2 layer: semaphores, memory, modules, exit lists, resources, system
// information, path search, the information segments and the process and thread information blocks.
// Handles are 32-bit numbers looked up in tables; a stale handle is refused with ERROR_INVALID_HANDLE.
#ifndef BSEDOS_H
#define BSEDOS_H

#include "os2def.h"

OS2_API_BEGIN
#ifdef __cplusplus
extern "C" {
#endif

typedef USHORT SEL, *PSEL;
typedef PVOID *PPVOID;
#ifndef OS2_PFN_DEFINED
#define OS2_PFN_DEFINED
typedef int (*PFN)(void);
#endif
typedef PFN *PPFN;
typedef void(APIENTRY *PFNEXITLIST)(ULONG ulTermCode);

#define CCHMAXPATH 260
#define CCHMAXPATHCOMP 256

// Error numbers (the documented OS/2 values).
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_ACCESS 12
#define ERROR_INVALID_DATA 13
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INTERRUPT 95
#define ERROR_SEM_IS_SET 102
#define ERROR_TOO_MANY_SEM_REQUESTS 103
#define ERROR_SEM_OWNER_DIED 105
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INVALID_NAME 123
#define ERROR_INVALID_LEVEL 124
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_INVALID_ORDINAL 182
#define ERROR_ALREADY_EXISTS 183
#define ERROR_SEM_NOT_FOUND 187
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_NOT_OWNER 288
#define ERROR_DUPLICATE_NAME 285
#define ERROR_TOO_MANY_HANDLES 290
#define ERROR_TOO_MANY_OPENS 291
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_ALREADY_POSTED 299
#define ERROR_ALREADY_RESET 300
#define ERROR_SEM_BUSY 301
#define ERROR_INVALID_PROCID 303
#define ERROR_INVALID_FREQUENCY 395
#define ERROR_INVALID_ADDRESS 487
#define ERROR_TIMEOUT 640
// The layer's own numbers for a resource that is not there (DosGetResource, DosQueryResourceSize).
#define ERROR_INVALID_RESOURCE_TYPE 1813
#define ERROR_RESOURCE_NOT_FOUND 1814

// ---- Semaphores ---------------------------------------------------------------------------------
// Named semaphores ("\SEM32\...") are shared with the other processes of the same user; unnamed ones
// created with DC_SEM_SHARED can be opened by handle from every emulated process of the workstation.
#define DC_SEM_SHARED 0x01
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0UL

APIRET APIENTRY DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState);
APIRET APIENTRY DosOpenEventSem(PCSZ pszName, PHEV phev);
APIRET APIENTRY DosCloseEventSem(HEV hev);
APIRET APIENTRY DosPostEventSem(HEV hev);
APIRET APIENTRY DosResetEventSem(HEV hev, PULONG pulPostCt);
APIRET APIENTRY DosWaitEventSem(HEV hev, ULONG ulTimeout);
APIRET APIENTRY DosQueryEventSem(HEV hev, PULONG pulPostCt);

APIRET APIENTRY DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState);
APIRET APIENTRY DosOpenMutexSem(PCSZ pszName, PHMTX phmtx);
APIRET APIENTRY DosCloseMutexSem(HMTX hmtx);
APIRET APIENTRY DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
APIRET APIENTRY DosReleaseMutexSem(HMTX hmtx);
APIRET APIENTRY DosQueryMutexSem(HMTX hmtx, PPID ppid, PTID ptid, PULONG pulCount);

// ---- Memory -------------------------------------------------------------------------------------
#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_EXECUTE 0x0004
#define PAG_GUARD 0x0008
#define PAG_COMMIT 0x0010
#define PAG_DECOMMIT 0x0020
#define OBJ_TILE 0x0040
#define OBJ_PROTECTED 0x0080
#define OBJ_GETTABLE 0x0100
#define OBJ_GIVEABLE 0x0200
#define PAG_DEFAULT 0x0400
#define PAG_SHARED 0x2000
#define PAG_FREE 0x4000
#define PAG_BASE 0x10000
#define fPERM (PAG_READ | PAG_WRITE | PAG_EXECUTE)
#define fSHARE (OBJ_GETTABLE | OBJ_GIVEABLE)
#define fALLOC (OBJ_TILE | PAG_COMMIT | fPERM)
#define fALLOCSHR (OBJ_TILE | PAG_COMMIT | fPERM | fSHARE)

// Largest single allocation accepted (bytes).
#define DOS_MAX_ALLOC (512UL * 1024 * 1024)

APIRET APIENTRY DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag);
APIRET APIENTRY DosFreeMem(PVOID pb);
APIRET APIENTRY DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag);
// Named memory ("\SHAREMEM\...") is visible to every process of the same user and exists while a process
// holds it; the system releases it when the last holder ends, also when a holder is killed.
APIRET APIENTRY DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag);
APIRET APIENTRY DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag);
APIRET APIENTRY DosGetSharedMem(PVOID pb, ULONG flag);
APIRET APIENTRY DosGiveSharedMem(PVOID pb, PID pid, ULONG flag);

// ---- Modules ------------------------------------------------------------------------------------
// A module name without a path is looked up as lib<name>.so, <name>.so and <name> (also in lower case)
// in the directory of the program, then in the directories of OS2_LIBPATH, then by the dynamic loader.
APIRET APIENTRY DosLoadModule(PSZ pszObjName, ULONG cbObjName, PCSZ pszModName, PHMODULE phmod);
APIRET APIENTRY DosFreeModule(HMODULE hmod);
APIRET APIENTRY DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN *ppfn);
APIRET APIENTRY DosQueryModuleHandle(PCSZ pszModName, PHMODULE phmod);
APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch);

// ---- Resources ----------------------------------------------------------------------------------
// Resources are compiled into a program or module with orv_add_resources (cmake/OrvResources.cmake).
// Module 0 is the program itself.
#define RT_POINTER 1
#define RT_BITMAP 2
#define RT_MENU 3
#define RT_DIALOG 4
#define RT_STRING 5
#define RT_FONTDIR 6
#define RT_FONT 7
#define RT_ACCELTABLE 8
#define RT_RCDATA 9
#define RT_MESSAGE 10
#define RT_DLGINCLUDE 11
#define RT_VKEYTBL 12
#define RT_KEYTBL 13
#define RT_CHARTBL 14
#define RT_DISPLAYINFO 15
#define RT_FKASHORT 16
#define RT_FKALONG 17
#define RT_HELPTABLE 18
#define RT_HELPSUBTABLE 19
#define RT_FDDIR 20
#define RT_FD 21
#define RT_MAX 22

APIRET APIENTRY DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb);
APIRET APIENTRY DosFreeResource(PVOID pb);
APIRET APIENTRY DosQueryResourceSize(HMODULE hmod, ULONG idType, ULONG idName, PULONG pcb);

// ---- Processes, threads, exit lists -------------------------------------------------------------
#define EXIT_THREAD 0
#define EXIT_PROCESS 1

#define EXLST_ADD 1
#define EXLST_REMOVE 2
#define EXLST_EXIT 3

// Termination codes handed to exit-list routines.
#define TC_EXIT 0
#define TC_HARDERROR 1
#define TC_TRAP 2
#define TC_KILLPROCESS 3
#define TC_EXCEPTION 4

// Exit-list routines run in the order of the high byte of the order code (0 first) when the process
// ends: normally, by DosExit, or abnormally (fatal signal, termination request). Each routine ends with
// DosExitList(EXLST_EXIT, 0) to hand control back.
APIRET APIENTRY DosExitList(ULONG ordercode, PFNEXITLIST pfn);
VOID APIENTRY DosExit(ULONG action, ULONG result);

// Threads. A thread started with DosCreateThread runs for the emulated process of the thread that starts
// it (its windows, queues, exit list and information blocks are that process's) and gets the next thread
// number of that process, which *ptid receives. Only CREATE_READY is supported; the stack bits are
// accepted, and the stack is at least 1 MiB whatever cbStack asks (host code needs more than OS/2's).
// Threads started another way (std::thread, omni_thread) run for the host process unless they call
// Os2EmuJoinProcess (os2emu.h) first.
#define CREATE_READY 0
#define CREATE_SUSPENDED 1
#define STACK_SPARSE 0
#define STACK_COMMITTED 2
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1
#define ERROR_INVALID_THREADID 309
#define ERROR_THREAD_NOT_TERMINATED 294
typedef VOID(APIENTRY *PFNTHREAD)(ULONG);
APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack);
// Waits for a thread of the calling process started by DosCreateThread to end (DCWW_WAIT) or tells
// whether it has (DCWW_NOWAIT: ERROR_THREAD_NOT_TERMINATED while it runs).
APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option);
APIRET APIENTRY DosSleep(ULONG msec);
APIRET APIENTRY DosBeep(ULONG freq, ULONG dur);

// Process types (typeProcess of the local information segment, pib_ultype).
#define PT_FULLSCREEN 0
#define PT_REALMODE 1
#define PT_WINDOWABLEVIO 2
#define PT_PM 3
#define PT_DETACHED 4

typedef struct _PIB {
  ULONG pib_ulpid;
  ULONG pib_ulppid;
  ULONG pib_hmte;
  PCHAR pib_pchcmd;
  PCHAR pib_pchenv;
  ULONG pib_flstatus;
  ULONG pib_ultype;
} PIB, *PPIB;

typedef struct _TIB2 {
  ULONG tib2_ultid;
  ULONG tib2_ulpri;
  ULONG tib2_version;
  USHORT tib2_usMCCount;
  USHORT tib2_fMCForceFlag;
} TIB2, *PTIB2;

typedef struct _TIB {
  PVOID tib_pexchain;
  PVOID tib_pstack;
  PVOID tib_pstacklimit;
  PTIB2 tib_ptib2;
  ULONG tib_version;
  ULONG tib_ordinal;
} TIB, *PTIB;

// Information blocks of the calling thread and of the emulated process it runs for.
APIRET APIENTRY DosGetInfoBlocks(PTIB *pptib, PPIB *pppib);

// The 16-bit information segments. The local segment has one address for every process of the
// workstation and shows the process whose code is running (hook procedures read it); byte 14 is the
// process type.
typedef struct _GINFOSEG {
  ULONG time;
  ULONG msecs;
  UCHAR hour;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR hundredths;
  USHORT timezone;
  USHORT cusecTimerInterval;
  UCHAR day;
  UCHAR month;
  USHORT year;
  UCHAR weekday;
  UCHAR uchMajorVersion;
  UCHAR uchMinorVersion;
  UCHAR chRevisionLetter;
  UCHAR sgCurrent;
  UCHAR sgMax;
  UCHAR cHugeShift;
  UCHAR fProtectModeOnly;
  USHORT pidForeground;
  UCHAR fDynamicSched;
  UCHAR csecMaxWait;
  USHORT cmsecMinSlice;
  USHORT cmsecMaxSlice;
  USHORT bootdrive;
  UCHAR amecRAS[32];
  UCHAR csgWindowableVioMax;
  UCHAR csgPMMax;
} GINFOSEG, *PGINFOSEG;

typedef struct _LINFOSEG {
  USHORT pidCurrent;     // 0
  USHORT pidParent;      // 2
  USHORT prtyCurrent;    // 4
  USHORT tidCurrent;     // 6
  USHORT sgCurrent;      // 8
  UCHAR rfProcStatus;    // 10
  UCHAR dummy1;          // 11
  USHORT fForeground;    // 12
  UCHAR typeProcess;     // 14
  UCHAR dummy2;          // 15
  SEL selEnvironment;    // 16
  USHORT offCmdLine;     // 18
  USHORT cbDataSegment;  // 20
  USHORT cbStack;        // 22
  USHORT cbHeap;         // 24
  USHORT hmod;           // 26
  SEL selDS;             // 28
} LINFOSEG, *PLINFOSEG;

APIRET APIENTRY DosGetInfoSeg(PSEL pselGlobal, PSEL pselLocal);
// Flat address of a selector given by DosGetInfoSeg (0 for any other selector).
PVOID APIENTRY DosSelToFlat(ULONG sel);
#define MAKEP(sel, off) ((PVOID)((PBYTE)DosSelToFlat(sel) + (off)))

// ---- System information, path search, time ------------------------------------------------------
#define QSV_MAX_PATH_LENGTH 1
#define QSV_MAX_TEXT_SESSIONS 2
#define QSV_MAX_PM_SESSIONS 3
#define QSV_MAX_VDM_SESSIONS 4
#define QSV_BOOT_DRIVE 5
#define QSV_DYN_PRI_VARIATION 6
#define QSV_MAX_WAIT 7
#define QSV_MIN_SLICE 8
#define QSV_MAX_SLICE 9
#define QSV_PAGE_SIZE 10
#define QSV_VERSION_MAJOR 11
#define QSV_VERSION_MINOR 12
#define QSV_VERSION_REVISION 13
#define QSV_MS_COUNT 14
#define QSV_TIME_LOW 15
#define QSV_TIME_HIGH 16
#define QSV_TOTPHYSMEM 17
#define QSV_TOTRESMEM 18
#define QSV_TOTAVAILMEM 19
#define QSV_MAXPRMEM 20
#define QSV_MAXSHMEM 21
#define QSV_TIMER_INTERVAL 22
#define QSV_MAX_COMP_LENGTH 23
#define QSV_FOREGROUND_FS_SESSION 24
#define QSV_FOREGROUND_PROCESS 25
#define QSV_NUMPROCESSORS 26
#define QSV_MAX QSV_NUMPROCESSORS

// The version reported comes from OS2_VERSION ("major.minor", default 20.45).
APIRET APIENTRY DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);

#define SEARCH_PATH 0x0000
#define SEARCH_CUR_DIRECTORY 0x0001
#define SEARCH_ENVIRONMENT 0x0002
#define SEARCH_IGNORENETERRS 0x0004

// Searches the directories of a path list (separated by ';' or ':'), or of the environment variable
// it names with SEARCH_ENVIRONMENT, for a file; the name is matched exactly first, then without regard
// to case.
APIRET APIENTRY DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFilename, PBYTE pBuf, ULONG cbBuf);

typedef struct _DATETIME {
  UCHAR hours;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR hundredths;
  UCHAR day;
  UCHAR month;
  USHORT year;
  SHORT timezone;
  UCHAR weekday;
} DATETIME, *PDATETIME;
APIRET APIENTRY DosGetDateTime(PDATETIME pdt);

APIRET APIENTRY DosScanEnv(PCSZ pszName, PCSZ *ppszValue);

#ifdef __cplusplus
}
#endif
OS2_API_END

#endif
