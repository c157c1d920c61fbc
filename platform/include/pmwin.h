// Window manager of the OS/2 layer: windows and classes, window words, queues and messages, timers, the
// system atom table, hooks, system input, keyboard state, clipboard, DDE initiation, the switch list,
// workstation lock and starting programs.
//
// Differences from the 32-bit toolkit that callers may notice: message parameters, window pointers and
// clipboard data are pointer-sized; handles stay 32-bit numbers.
#ifndef PMWIN_H
#define PMWIN_H

#include "os2def.h"

OS2_API_BEGIN
#ifdef __cplusplus
extern "C" {
#endif

#ifndef OS2_PFN_DEFINED
#define OS2_PFN_DEFINED
typedef int (*PFN)(void);
#endif

typedef ULONG ERRORID;
typedef LHANDLE HPROGRAM;
typedef LHANDLE HENUM;

// ---- Window procedures and messages -------------------------------------------------------------------
typedef MRESULT(EXPENTRY *PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

typedef struct _QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
  POINTL ptl;
  ULONG reserved;
} QMSG, *PQMSG;

// Window position record (WM_ADJUSTWINDOWPOS, WM_WINDOWPOSCHANGED, WinQueryWindowPos).
typedef struct _SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
} SWP, *PSWP;

// Record handed to a send-message hook.
typedef struct _SMHSTRUCT {
  MPARAM mp2;
  MPARAM mp1;
  ULONG msg;
  HWND hwnd;
  ULONG model;
} SMHSTRUCT, *PSMHSTRUCT;

// Creation record passed with WM_CREATE (second parameter).
typedef struct _CREATESTRUCT {
  PVOID pPresParams;
  PVOID pCtlData;
  ULONG id;
  HWND hwndInsertBehind;
  HWND hwndOwner;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  ULONG flStyle;
  PSZ pszText;
  PSZ pszClass;
  HWND hwndParent;
} CREATESTRUCT, *PCREATESTRUCT;

typedef struct _CLASSINFO {
  ULONG flClassStyle;
  PFNWP pfnWindowProc;
  ULONG cbWindowData;
} CLASSINFO, *PCLASSINFO;

// Window parameters (WM_SETWINDOWPARAMS / WM_QUERYWINDOWPARAMS).
typedef struct _WNDPARAMS {
  ULONG fsStatus;
  ULONG cchText;
  PSZ pszText;
  ULONG cbPresParams;
  PVOID pPresParams;
  ULONG cbCtlData;
  PVOID pCtlData;
} WNDPARAMS, *PWNDPARAMS;
#define WPM_TEXT 0x0001
#define WPM_CTLDATA 0x0002
#define WPM_PRESPARAMS 0x0004
#define WPM_CCHTEXT 0x0008
#define WPM_CBCTLDATA 0x0010
#define WPM_CBPRESPARAMS 0x0020

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ADJUSTWINDOWPOS 0x0008
#define WM_CALCVALIDRECTS 0x0009
#define WM_SETWINDOWPARAMS 0x000a
#define WM_QUERYWINDOWPARAMS 0x000b
#define WM_HITTEST 0x000c
#define WM_ACTIVATE 0x000d
#define WM_SETFOCUS 0x000f
#define WM_SETSELECTION 0x0010
#define WM_PPAINT 0x0011
#define WM_PSETFOCUS 0x0012
#define WM_PSYSCOLORCHANGE 0x0013
#define WM_PSIZE 0x0014
#define WM_PACTIVATE 0x0015
#define WM_PCONTROL 0x0016
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024
#define WM_SEM1 0x0025
#define WM_SEM2 0x0026
#define WM_SEM3 0x0027
#define WM_SEM4 0x0028
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002a
#define WM_SYSCOLORCHANGE 0x002b
#define WM_SYSVALUECHANGED 0x002d
#define WM_APPTERMINATENOTIFY 0x002e
#define WM_PRESPARAMCHANGED 0x002f
#define WM_CONTROL 0x0030
#define WM_VSCROLL 0x0031
#define WM_HSCROLL 0x0032
#define WM_INITMENU 0x0033
#define WM_MENUSELECT 0x0034
#define WM_MENUEND 0x0035
#define WM_DRAWITEM 0x0036
#define WM_MEASUREITEM 0x0037
#define WM_CONTROLPOINTER 0x0038
#define WM_QUERYDLGCODE 0x003a
#define WM_INITDLG 0x003b
#define WM_SUBSTITUTESTRING 0x003c
#define WM_MATCHMNEMONIC 0x003d
#define WM_SAVEAPPLICATION 0x003e
#define WM_FLASHWINDOW 0x0040
#define WM_FORMATFRAME 0x0041
#define WM_UPDATEFRAME 0x0042
#define WM_FOCUSCHANGE 0x0043
#define WM_SETBORDERSIZE 0x0044
#define WM_TRACKFRAME 0x0045
#define WM_MINMAXFRAME 0x0046
#define WM_SETICON 0x0047
#define WM_QUERYICON 0x0048
#define WM_SETACCELTABLE 0x0049
#define WM_QUERYACCELTABLE 0x004a
#define WM_TRANSLATEACCEL 0x004b
#define WM_QUERYTRACKINFO 0x004c
#define WM_QUERYBORDERSIZE 0x004d
#define WM_NEXTMENU 0x004e
#define WM_ERASEBACKGROUND 0x004f
#define WM_QUERYFRAMEINFO 0x0050
#define WM_QUERYFOCUSCHAIN 0x0051
#define WM_OWNERPOSCHANGE 0x0052
#define WM_CALCFRAMERECT 0x0053
#define WM_WINDOWPOSCHANGED 0x0055
#define WM_ADJUSTFRAMEPOS 0x0056
#define WM_QUERYFRAMECTLCOUNT 0x0059
#define WM_QUERYHELPINFO 0x005b
#define WM_SETHELPINFO 0x005c
#define WM_ERROR 0x005d
#define WM_REALIZEPALETTE 0x005e
#define WM_RENDERFMT 0x0060
#define WM_RENDERALLFMTS 0x0061
#define WM_DESTROYCLIPBOARD 0x0062
#define WM_PAINTCLIPBOARD 0x0063
#define WM_SIZECLIPBOARD 0x0064
#define WM_HSCROLLCLIPBOARD 0x0065
#define WM_VSCROLLCLIPBOARD 0x0066
#define WM_DRAWCLIPBOARD 0x0067
#define WM_MOUSEFIRST 0x0070
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTONCLICKFIRST 0x0071
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON2DOWN 0x0074
#define WM_BUTTON2UP 0x0075
#define WM_BUTTON2DBLCLK 0x0076
#define WM_BUTTON3DOWN 0x0077
#define WM_BUTTON3UP 0x0078
#define WM_BUTTON3DBLCLK 0x0079
#define WM_BUTTONCLICKLAST 0x0079
#define WM_MOUSELAST 0x0079
#define WM_CHAR 0x007a
#define WM_VIOCHAR 0x007b
#define WM_JOURNALNOTIFY 0x007c
#define WM_MOUSEMAP 0x007d
#define WM_DDE_FIRST 0x00a0
#define WM_DDE_INITIATE 0x00a0
#define WM_DDE_REQUEST 0x00a1
#define WM_DDE_ACK 0x00a2
#define WM_DDE_DATA 0x00a3
#define WM_DDE_ADVISE 0x00a4
#define WM_DDE_UNADVISE 0x00a5
#define WM_DDE_POKE 0x00a6
#define WM_DDE_EXECUTE 0x00a7
#define WM_DDE_TERMINATE 0x00a8
#define WM_DDE_INITIATEACK 0x00a9
#define WM_DDE_LAST 0x00af
#define WM_CHORD 0x0410
#define WM_BUTTON1MOTIONSTART 0x0411
#define WM_BUTTON1MOTIONEND 0x0412
#define WM_BUTTON1CLICK 0x0413
#define WM_BUTTON2MOTIONSTART 0x0414
#define WM_BUTTON2MOTIONEND 0x0415
#define WM_BUTTON2CLICK 0x0416
#define WM_BUTTON3MOTIONSTART 0x0417
#define WM_BUTTON3MOTIONEND 0x0418
#define WM_BUTTON3CLICK 0x0419
#define WM_BEGINDRAG 0x0420
#define WM_ENDDRAG 0x0421
#define WM_SINGLESELECT 0x0422
#define WM_OPEN 0x0423
#define WM_CONTEXTMENU 0x0424
#define WM_CONTEXTHELP 0x0425
#define WM_TEXTEDIT 0x0426
#define WM_BEGINSELECT 0x0427
#define WM_ENDSELECT 0x0428
#define WM_USER 0x1000

// Scroll commands (high word of the second parameter of WM_VSCROLL / WM_HSCROLL).
#define SB_LINEUP 1
#define SB_LINEDOWN 2
#define SB_LINELEFT 1
#define SB_LINERIGHT 2
#define SB_PAGEUP 3
#define SB_PAGEDOWN 4
#define SB_PAGELEFT 3
#define SB_PAGERIGHT 4
#define SB_SLIDERTRACK 5
#define SB_SLIDERPOSITION 6
#define SB_ENDSCROLL 7

// Sources of WM_COMMAND (low word of the second parameter).
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_FONTDLG 4
#define CMDSRC_FILEDLG 5
#define CMDSRC_OTHER 0

// Hit-test results: the answer to WM_HITTEST (first parameter the pointer in window coordinates), sent
// to the window before it gets pointer input that is not captured. HT_TRANSPARENT passes the input to
// the window beneath, HT_DISCARD drops it, HT_ERROR drops it with an alarm for a press; any other answer
// reaches the window in the low word of the message's second parameter.
#define HT_NORMAL 0
#define HT_TRANSPARENT (-1)
#define HT_DISCARD (-2)
#define HT_ERROR (-3)

// ---- Special window handles ---------------------------------------------------------------------------
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)
#define HWND_THREADCAPTURE ((HWND)5)

// Window styles.
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL
#define WS_ANIMATE 0x00400000UL
#define WS_GROUP 0x00010000UL
#define WS_TABSTOP 0x00020000UL
#define WS_MULTISELECT 0x00040000UL

// Class styles.
#define CS_MOVENOTIFY 0x00000001UL
#define CS_SIZEREDRAW 0x00000004UL
#define CS_HITTEST 0x00000008UL
#define CS_PUBLIC 0x00000010UL
#define CS_FRAME 0x00000020UL
#define CS_CLIPCHILDREN 0x20000000UL
#define CS_CLIPSIBLINGS 0x10000000UL
#define CS_PARENTCLIP 0x08000000UL
#define CS_SAVEBITS 0x04000000UL
#define CS_SYNCPAINT 0x02000000UL

// Public classes given by number are passed as (PSZ)0xffff00nn and are also known by the name "#nn".
#define WC_CLASSNUMBER(n) ((PSZ)(uintptr_t)(0xffff0000UL | (ULONG)(n)))

// Window position flags.
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_NOREDRAW 0x0020
#define SWP_NOADJUST 0x0040
#define SWP_ACTIVATE 0x0080
#define SWP_DEACTIVATE 0x0100
#define SWP_EXTSTATECHANGE 0x0200
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000
#define SWP_FOCUSACTIVATE 0x2000
#define SWP_FOCUSDEACTIVATE 0x4000
#define SWP_NOAUTOCLOSE 0x8000

// WinQueryWindow relations.
#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
#define QW_NEXTTOP 6
#define QW_PREVTOP 7
#define QW_FRAMEOWNER 8

// Window words: non-negative offsets address the class's window data; negative ones are reserved words.
#define QWS_USER 0
#define QWS_ID (-1)
#define QWL_USER 0
#define QWL_STYLE (-2)
#define QWP_PFNWP (-3)
#define QWL_HMQ (-4)
#define QWL_RESERVED (-5)

// WinPeekMsg options.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Queue status bits (WinQueryQueueStatus).
#define QS_KEY 0x0001
#define QS_MOUSEBUTTON 0x0002
#define QS_MOUSEMOVE 0x0004
#define QS_MOUSE 0x0006
#define QS_TIMER 0x0008
#define QS_PAINT 0x0010
#define QS_POSTMSG 0x0020
#define QS_SEM1 0x0040
#define QS_SEM2 0x0080
#define QS_SEM3 0x0100
#define QS_SEM4 0x0200
#define QS_SENDMSG 0x0400
#define QS_MSGINPUT 0x0800

// WinInSendMsg / send models.
#define SMD_DELAYED 0x0001
#define SMD_IMMEDIATE 0x0002

// ---- Errors -------------------------------------------------------------------------------------------
#define SEVERITY_NOERROR 0x0000
#define SEVERITY_WARNING 0x0004
#define SEVERITY_ERROR 0x0008
#define SEVERITY_SEVERE 0x000c
#define SEVERITY_UNRECOVERABLE 0x0010
#define WINERR_BASE 0x1000
#define ERRORIDERROR(errid) ((USHORT)(errid))
#define ERRORIDSEV(errid) ((USHORT)((errid) >> 16))
#define MAKEERRORID(sev, err) ((ERRORID)(((ULONG)(sev) << 16) | (USHORT)(err)))

#define PMERR_OK 0x0000
#define PMERR_INVALID_HWND 0x1001
#define PMERR_INVALID_HMQ 0x1002
#define PMERR_PARAMETER_OUT_OF_RANGE 0x1003
#define PMERR_CALL_FROM_WRONG_THREAD 0x1009
#define PMERR_RESOURCE_NOT_FOUND 0x100a
#define PMERR_INVALID_STRING_PARM 0x100b
#define PMERR_INVALID_HATOMTBL 0x1013
#define PMERR_INVALID_ATOM 0x1014
#define PMERR_INVALID_ATOM_NAME 0x1015
#define PMERR_INVALID_INTEGER_ATOM 0x1016
#define PMERR_ATOM_NAME_NOT_FOUND 0x1017
#define PMERR_QUEUE_TOO_LARGE 0x1018
#define PMERR_INVALID_FLAG 0x1019
#define PMERR_INVALID_HACCEL 0x101a
#define PMERR_INVALID_HPTR 0x101b
#define PMERR_NO_MSG_QUEUE 0x1036
#define PMERR_QUEUE_FULL 0x1038
#define PMERR_LIBRARY_LOAD_FAILED 0x1039
#define PMERR_PROCEDURE_LOAD_FAILED 0x103a
#define PMERR_INVALID_HSWITCH 0x1047
#define PMERR_MSG_QUEUE_ALREADY_EXISTS 0x1052
#define PMERR_WINDOW_NOT_LOCKED 0x1007
#define PMERR_INVALID_HAB 0x1061
#define PMERR_INVALID_PARAMETER 0x1062
#define PMERR_INSUFFICIENT_MEMORY 0x1063
#define PMERR_INVALID_HOOK 0x1064
#define PMERR_HOOK_NOT_FOUND 0x1065
#define PMERR_CLASS_NOT_FOUND 0x1066
#define PMERR_CLIPBOARD_NOT_OPEN 0x1067
#define PMERR_START_FAILED 0x1068
#define PMERR_ACCESS_DENIED 0x1069

// ---- Anchor blocks and queues -------------------------------------------------------------------------
HAB APIENTRY WinInitialize(ULONG flOptions);
BOOL APIENTRY WinTerminate(HAB hab);
HAB APIENTRY WinQueryAnchorBlock(HWND hwnd);
ERRORID APIENTRY WinGetLastError(HAB hab);

#define HMQ_CURRENT ((HMQ)1)
HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq);
HMQ APIENTRY WinQueueFromID(HAB hab, PID pid, TID tid);
BOOL APIENTRY WinQueryQueueInfo(HMQ hmq, PVOID pmqi, ULONG cbCopy);
ULONG APIENTRY WinQueryQueueStatus(HWND hwndDesktop);

typedef struct _MQINFO {
  ULONG cb;
  PID pid;
  TID tid;
  ULONG cmsgs;
  PVOID pReserved;
} MQINFO, *PMQINFO;

BOOL APIENTRY WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
BOOL APIENTRY WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast,
                         ULONG fl);
MRESULT APIENTRY WinDispatchMsg(HAB hab, PQMSG pqmsg);
BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL APIENTRY WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL APIENTRY WinWaitMsg(HAB hab, ULONG msgFirst, ULONG msgLast);
BOOL APIENTRY WinCheckInput(HAB hab);
BOOL APIENTRY WinInSendMsg(HAB hab);
BOOL APIENTRY WinBroadcastMsg(HWND hwndParent, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG rgf);
#define BMSG_POST 0x0000
#define BMSG_SEND 0x0001
#define BMSG_POSTQUEUE 0x0002
#define BMSG_DESCENDANTS 0x0004
#define BMSG_FRAMEONLY 0x0008
ULONG APIENTRY WinGetCurrentTime(HAB hab);

// ---- Windows and classes ------------------------------------------------------------------------------
BOOL APIENTRY WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
BOOL APIENTRY WinQueryClassInfo(HAB hab, PCSZ pszClassName, PCLASSINFO pClassInfo);
LONG APIENTRY WinQueryClassName(HWND hwnd, LONG cchMax, PCHAR pch);
HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx,
                              LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData,
                              PVOID pPresParams);
BOOL APIENTRY WinDestroyWindow(HWND hwnd);
MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PFNWP APIENTRY WinSubclassWindow(HWND hwnd, PFNWP pfnwp);

BOOL APIENTRY WinIsWindow(HAB hab, HWND hwnd);
BOOL APIENTRY WinIsWindowVisible(HWND hwnd);
BOOL APIENTRY WinIsWindowEnabled(HWND hwnd);
BOOL APIENTRY WinIsChild(HWND hwnd, HWND hwndParent);
BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow);
BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL APIENTRY WinEnableWindowUpdate(HWND hwnd, BOOL fEnable);
HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd);
HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id);
HWND APIENTRY WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren);
BOOL APIENTRY WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw);
BOOL APIENTRY WinSetOwner(HWND hwnd, HWND hwndNewOwner);
HWND APIENTRY WinQueryDesktopWindow(HAB hab, HDC hdc);
HWND APIENTRY WinQueryObjectWindow(HWND hwndDesktop);
BOOL APIENTRY WinQueryWindowProcess(HWND hwnd, PPID ppid, PTID ptid);

BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL APIENTRY WinSetMultWindowPos(HAB hab, PSWP pswp, ULONG cswp);
BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp);
BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
BOOL APIENTRY WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt);

BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText);
LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer);
LONG APIENTRY WinQueryWindowTextLength(HWND hwnd);

BOOL APIENTRY WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index);
BOOL APIENTRY WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index);
BOOL APIENTRY WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, LONG index);
BOOL APIENTRY WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask);

// Enumeration of child windows.
HENUM APIENTRY WinBeginEnumWindows(HWND hwnd);
HWND APIENTRY WinGetNextWindow(HENUM henum);
BOOL APIENTRY WinEndEnumWindows(HENUM henum);

// ---- Rectangles ---------------------------------------------------------------------------------------
BOOL APIENTRY WinSetRect(HAB hab, PRECTL prcl, LONG xLeft, LONG yBottom, LONG xRight, LONG yTop);
BOOL APIENTRY WinSetRectEmpty(HAB hab, PRECTL prcl);
BOOL APIENTRY WinCopyRect(HAB hab, PRECTL prclDst, const RECTL *prclSrc);
BOOL APIENTRY WinIsRectEmpty(HAB hab, const RECTL *prcl);
BOOL APIENTRY WinPtInRect(HAB hab, const RECTL *prcl, const POINTL *pptl);
BOOL APIENTRY WinIntersectRect(HAB hab, PRECTL prclDst, const RECTL *prclSrc1, const RECTL *prclSrc2);
BOOL APIENTRY WinUnionRect(HAB hab, PRECTL prclDst, const RECTL *prclSrc1, const RECTL *prclSrc2);
BOOL APIENTRY WinOffsetRect(HAB hab, PRECTL prcl, LONG cx, LONG cy);
BOOL APIENTRY WinInflateRect(HAB hab, PRECTL prcl, LONG cx, LONG cy);
BOOL APIENTRY WinEqualRect(HAB hab, const RECTL *prcl1, const RECTL *prcl2);

// ---- Painting -----------------------------------------------------------------------------------------
// The presentation spaces are plgpi's (pmgpi.h); these calls decide which window and which area.
HPS APIENTRY WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
BOOL APIENTRY WinEndPaint(HPS hps);
HPS APIENTRY WinGetPS(HWND hwnd);
BOOL APIENTRY WinReleasePS(HPS hps);
BOOL APIENTRY WinInvalidateRect(HWND hwnd, const RECTL *prcl, BOOL fIncludeChildren);
BOOL APIENTRY WinInvalidateRegion(HWND hwnd, HRGN hrgn, BOOL fIncludeChildren);
BOOL APIENTRY WinValidateRect(HWND hwnd, const RECTL *prcl, BOOL fIncludeChildren);
BOOL APIENTRY WinQueryUpdateRect(HWND hwnd, PRECTL prcl);
BOOL APIENTRY WinUpdateWindow(HWND hwnd);
BOOL APIENTRY WinLockWindowUpdate(HWND hwndDesktop, HWND hwndLockUpdate);
LONG APIENTRY WinScrollWindow(HWND hwnd, LONG dx, LONG dy, const RECTL *prclScroll, const RECTL *prclClip,
                              HRGN hrgnUpdate, PRECTL prclUpdate, ULONG rgfsw);
#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATERGN 0x0002

// ---- Timers -------------------------------------------------------------------------------------------
#define TID_CURSOR 0xffff
#define TID_SCROLL 0xfffe
#define TID_FLASHWINDOW 0xfffd
#define TID_USERMAX 0x7fff
ULONG APIENTRY WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
BOOL APIENTRY WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);

// ---- Atom tables --------------------------------------------------------------------------------------
// Atoms of the system table are 0xC000..0xFFFF and so usable as message numbers; integer atoms are
// written "#nnn" or MAKEINTATOM(n) and stay below 0xC000.
#define MAKEINTATOM(a) ((PCSZ)(uintptr_t)(0xffff0000UL | (USHORT)(a)))
HATOMTBL APIENTRY WinQuerySystemAtomTable(VOID);
HATOMTBL APIENTRY WinCreateAtomTable(ULONG cbInitial, ULONG cBuckets);
HATOMTBL APIENTRY WinDestroyAtomTable(HATOMTBL hAtomTbl);
ATOM APIENTRY WinAddAtom(HATOMTBL hAtomTbl, PCSZ pszAtomName);
ATOM APIENTRY WinFindAtom(HATOMTBL hAtomTbl, PCSZ pszAtomName);
ATOM APIENTRY WinDeleteAtom(HATOMTBL hAtomTbl, ATOM atom);
ULONG APIENTRY WinQueryAtomUsage(HATOMTBL hAtomTbl, ATOM atom);
ULONG APIENTRY WinQueryAtomLength(HATOMTBL hAtomTbl, ATOM atom);
ULONG APIENTRY WinQueryAtomName(HATOMTBL hAtomTbl, ATOM atom, PSZ pchBuffer, ULONG cchBufferMax);

// ---- Hooks --------------------------------------------------------------------------------------------
#define HK_SENDMSG 0
#define HK_INPUT 1
#define HK_MSGFILTER 2
#define HK_JOURNALRECORD 3
#define HK_JOURNALPLAYBACK 4
#define HK_HELP 5
#define HK_MSGINPUT 21
// Hook procedure types:
//   HK_INPUT:    BOOL  (HAB, PQMSG, ULONG fs)            fs: PM_REMOVE or PM_NOREMOVE; TRUE swallows the message
//   HK_SENDMSG:  VOID  (HAB, PSMHSTRUCT, BOOL fInterTask)
//   HK_MSGINPUT: BOOL  (HAB, PQMSG, BOOL fSkip, PBOOL pfNoRecord)  TRUE: the record holds a message to take
typedef BOOL(EXPENTRY *PFNINPUTHOOK)(HAB hab, PQMSG pqmsg, ULONG fs);
typedef VOID(EXPENTRY *PFNSENDMSGHOOK)(HAB hab, PSMHSTRUCT psmh, BOOL fInterTask);
typedef BOOL(EXPENTRY *PFNMSGINPUTHOOK)(HAB hab, PQMSG pqmsg, BOOL fSkip, PBOOL pfNoRecord);
// The message-input hook is asked by the system-input thread (with the information segment of the process
// that owns the focus window): first with fSkip FALSE; when it supplies a message, that message is taken
// as hardware input (buttons at the position in mp1, desktop coordinates; WM_CHAR / WM_VIOCHAR keys go to
// the focus window and update the keyboard state table) and the hook is then called once with fSkip TRUE.
// A played key reaches a PM program as WM_CHAR and a text session as WM_VIOCHAR, parameters unchanged.
// hmq: HMQ_CURRENT for the calling thread's queue, NULLHANDLE for the whole system, or a queue handle.
BOOL APIENTRY WinSetHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod);
BOOL APIENTRY WinReleaseHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod);
BOOL APIENTRY WinCallMsgFilter(HAB hab, PQMSG pqmsg, ULONG msgf);

// ---- System values ------------------------------------------------------------------------------------
#define SV_SWAPBUTTON 0
#define SV_DBLCLKTIME 1
#define SV_CXDBLCLK 2
#define SV_CYDBLCLK 3
#define SV_CXSIZEBORDER 4
#define SV_CYSIZEBORDER 5
#define SV_ALARM 6
#define SV_CURSORRATE 9
#define SV_FIRSTSCROLLRATE 10
#define SV_SCROLLRATE 11
#define SV_NUMBEREDLISTS 12
#define SV_WARNINGFREQ 13
#define SV_NOTEFREQ 14
#define SV_ERRORFREQ 15
#define SV_WARNINGDURATION 16
#define SV_NOTEDURATION 17
#define SV_ERRORDURATION 18
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXVSCROLL 22
#define SV_CYHSCROLL 23
#define SV_CYVSCROLLARROW 24
#define SV_CXHSCROLLARROW 25
#define SV_CXBORDER 26
#define SV_CYBORDER 27
#define SV_CXDLGFRAME 28
#define SV_CYDLGFRAME 29
#define SV_CYTITLEBAR 30
#define SV_CYVSLIDER 31
#define SV_CXHSLIDER 32
#define SV_CXMINMAXBUTTON 33
#define SV_CYMINMAXBUTTON 34
#define SV_CYMENU 35
#define SV_CXFULLSCREEN 36
#define SV_CYFULLSCREEN 37
#define SV_CXICON 38
#define SV_CYICON 39
#define SV_CXPOINTER 40
#define SV_CYPOINTER 41
#define SV_DEBUG 42
#define SV_CMOUSEBUTTONS 43
#define SV_CPOINTERBUTTONS 43
#define SV_POINTERLEVEL 44
#define SV_CURSORLEVEL 45
#define SV_TRACKRECTLEVEL 46
#define SV_CTIMERS 47
#define SV_MOUSEPRESENT 48
#define SV_CXBYTEALIGN 49
#define SV_CYBYTEALIGN 50
#define SV_NOTRESERVED 56
#define SV_EXTRAKEYBEEP 57
#define SV_SETLIGHTS 58
#define SV_INSERTMODE 59
#define SV_MENUROLLDOWNDELAY 64
#define SV_MENUROLLUPDELAY 65
#define SV_ALTMNEMONIC 66
#define SV_TASKLISTMOUSEACCESS 67
#define SV_CXICONTEXTWIDTH 68
#define SV_CICONTEXTLINES 69
#define SV_CHORDTIME 70
#define SV_CXCHORD 71
#define SV_CYCHORD 72
#define SV_CXMOTIONSTART 73
#define SV_CYMOTIONSTART 74
#define SV_ANIMATION 93
#define SV_ANIMATIONSPEED 94
#define SV_MONOICONS 95
#define SV_KBDALTERED 96
#define SV_PRINTSCREEN 97
#define SV_CSYSVALUES 108
LONG APIENTRY WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
BOOL APIENTRY WinSetSysValue(HWND hwndDesktop, LONG iSysValue, LONG lValue);

// ---- Input: pointer, capture, activation, focus, keyboard ---------------------------------------------
BOOL APIENTRY WinQueryPointerPos(HWND hwndDesktop, PPOINTL pptl);
// Moves the pointer and sends WM_MOUSEMOVE to the window under it; while earlier input still waits for
// a program to take it, the move waits behind it (and the position changes when its turn comes), unless
// the caller is that program.
BOOL APIENTRY WinSetPointerPos(HWND hwndDesktop, LONG x, LONG y);
BOOL APIENTRY WinSetCapture(HWND hwndDesktop, HWND hwnd);
HWND APIENTRY WinQueryCapture(HWND hwndDesktop);
HWND APIENTRY WinQueryActiveWindow(HWND hwndDesktop);
BOOL APIENTRY WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);
HWND APIENTRY WinQueryFocus(HWND hwndDesktop);
BOOL APIENTRY WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus);
// The window losing the focus gets WM_FOCUSCHANGE (new focus, FALSE | fl << 16) before its WM_SETFOCUS,
// the one getting it WM_FOCUSCHANGE (old focus, TRUE | fl << 16) before activation and WM_SETFOCUS. The
// FC_NO* flags leave out the messages (and the bringing to top) they name.
BOOL APIENTRY WinFocusChange(HWND hwndDesktop, HWND hwndSetFocus, ULONG flFocusChange);
#define FC_NOSETFOCUS 0x0001
#define FC_NOLOSEFOCUS 0x0002
#define FC_NOSETACTIVE 0x0004
#define FC_NOLOSEACTIVE 0x0008
#define FC_NOSETSELECTION 0x0010
#define FC_NOLOSESELECTION 0x0020
#define FC_NOBRINGTOTOP 0x0040
#define FC_NOBRINGTOPFIRSTWINDOW 0x0080

// Key flags of WM_CHAR (low word of the first parameter).
#define KC_NONE 0x0000
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define KC_LONEKEY 0x0100
#define KC_DEADKEY 0x0200
#define KC_COMPOSITE 0x0400
#define KC_INVALIDCOMP 0x0800
#define KC_TOGGLE 0x1000
#define KC_INVALIDCHAR 0x2000

// Mouse message parameters: first parameter = x (low) and y (high) in window coordinates; second
// parameter = hit-test result (low) and key flags (high).
#define KC_MOUSE_NONE 0

// Virtual keys.
#define VK_BUTTON1 0x01
#define VK_BUTTON2 0x02
#define VK_BUTTON3 0x03
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0a
#define VK_ALT 0x0b
#define VK_ALTGRAF 0x0c
#define VK_PAUSE 0x0d
#define VK_CAPSLOCK 0x0e
#define VK_ESC 0x0f
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1a
#define VK_DELETE 0x1b
#define VK_SCRLLOCK 0x1c
#define VK_NUMLOCK 0x1d
#define VK_ENTER 0x1e
#define VK_SYSRQ 0x1f
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2a
#define VK_F12 0x2b
#define VK_F13 0x2c
#define VK_F14 0x2d
#define VK_F15 0x2e
#define VK_F16 0x2f
#define VK_F17 0x30
#define VK_F18 0x31
#define VK_F19 0x32
#define VK_F20 0x33
#define VK_F21 0x34
#define VK_F22 0x35
#define VK_F23 0x36
#define VK_F24 0x37
#define VK_ENDDRAG 0x38
#define VK_CLEAR 0x39
#define VK_EREOF 0x3a
#define VK_PA1 0x3b
#define VK_MENU VK_F10
#define VK_USERFIRST 0x0100
#define VK_USERLAST 0x01ff

// Keyboard state table: 256 bytes by virtual key; 0x80 down, 0x01 toggled. WinGetKeyState answers 0x8000
// for a key that is down and 0x0001 for a toggled one.
LONG APIENTRY WinGetKeyState(HWND hwndDesktop, LONG vkey);
LONG APIENTRY WinGetPhysKeyState(HWND hwndDesktop, LONG sc);
BOOL APIENTRY WinSetKeyboardStateTable(HWND hwndDesktop, PBYTE pKeyStateTable, BOOL fSet);
#define WinQueryKeyboardStateTable(hwndDesktop, pKeyStateTable) \
  WinSetKeyboardStateTable((hwndDesktop), (pKeyStateTable), FALSE)

BOOL APIENTRY WinAlarm(HWND hwndDesktop, ULONG rgfType);
#define WA_WARNING 0
#define WA_NOTE 1
#define WA_ERROR 2
BOOL APIENTRY WinFlashWindow(HWND hwnd, BOOL fFlash);

// ---- Clipboard ----------------------------------------------------------------------------------------
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_DSPTEXT 3
#define CF_DSPBITMAP 4
#define CF_METAFILE 5
#define CF_DSPMETAFILE 6
#define CF_PALETTE 9
#define CFI_OWNERFREE 0x0001
#define CFI_OWNERDISPLAY 0x0002
#define CFI_HANDLE 0x0200
#define CFI_POINTER 0x0400
BOOL APIENTRY WinOpenClipbrd(HAB hab);
BOOL APIENTRY WinCloseClipbrd(HAB hab);
BOOL APIENTRY WinEmptyClipbrd(HAB hab);
// CF_TEXT with CFI_POINTER: the clipboard takes the text (shared memory from DosAllocSharedMem, freed by
// the clipboard); a query returns the clipboard's copy, valid while the clipboard is open.
BOOL APIENTRY WinSetClipbrdData(HAB hab, uintptr_t ulData, ULONG fmt, ULONG rgfFmtInfo);
uintptr_t APIENTRY WinQueryClipbrdData(HAB hab, ULONG fmt);
BOOL APIENTRY WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo);
ULONG APIENTRY WinEnumClipbrdFmts(HAB hab, ULONG fmt);
BOOL APIENTRY WinSetClipbrdViewer(HAB hab, HWND hwndNewClipViewer);
HWND APIENTRY WinQueryClipbrdViewer(HAB hab);
BOOL APIENTRY WinSetClipbrdOwner(HAB hab, HWND hwnd);
HWND APIENTRY WinQueryClipbrdOwner(HAB hab);

// ---- DDE ----------------------------------------------------------------------------------------------
typedef struct _CONVCONTEXT {
  ULONG cb;
  ULONG fsContext;
  ULONG idCountry;
  ULONG usCodepage;
  ULONG usLangID;
  ULONG usSubLangID;
} CONVCONTEXT, *PCONVCONTEXT;
#define DDECTXT_CASESENSITIVE 0x0001

// Second parameter of WM_DDE_INITIATE and WM_DDE_INITIATEACK; the names point into the same record.
typedef struct _DDEINIT {
  ULONG cb;
  PSZ pszAppName;
  PSZ pszTopic;
  ULONG offConvContext;
} DDEINIT, *PDDEINIT;

typedef struct _DDESTRUCT {
  ULONG cbData;
  USHORT fsStatus;
  USHORT usFormat;
  USHORT offszItemName;
  USHORT offabData;
} DDESTRUCT, *PDDESTRUCT;
#define DDE_FACK 0x0001
#define DDE_FBUSY 0x0002
#define DDE_FNODATA 0x0004
#define DDE_FACKREQ 0x0008
#define DDE_FRESPONSE 0x0010
#define DDE_NOTPROCESSED 0x0020
#define DDE_FRESERVED 0x00c0
#define DDE_FAPPSTATUS 0xff00
#define DDEPM_RETRY 0x0001
#define DDEPM_NOFREE 0x0002
#define DDES_PSZITEMNAME(pddes) (((PSZ)(pddes)) + ((PDDESTRUCT)(pddes))->offszItemName)
#define DDES_PABDATA(pddes) (((PBYTE)(pddes)) + ((PDDESTRUCT)(pddes))->offabData)

// Sends WM_DDE_INITIATE (mp1 = hwndClient, mp2 = PDDEINIT) to every top-level window; answers arrive
// before it returns. An empty or NULL name matches every server or topic.
BOOL APIENTRY WinDdeInitiate(HWND hwndClient, PCSZ pszAppName, PCSZ pszTopicName, PCONVCONTEXT pcctxt);
// Sends WM_DDE_INITIATEACK (mp1 = hwndServer, mp2 = PDDEINIT) to hwndClient.
MRESULT APIENTRY WinDdeRespond(HWND hwndClient, HWND hwndServer, PCSZ pszAppName, PCSZ pszTopicName,
                               PCONVCONTEXT pcctxt);
BOOL APIENTRY WinDdePostMsg(HWND hwndTo, HWND hwndFrom, ULONG wm, PDDESTRUCT pddest, ULONG flOptions);

// ---- Switch list --------------------------------------------------------------------------------------
#define MAXNAMEL 60
typedef struct _SWCNTRL {
  HWND hwnd;
  HWND hwndIcon;
  HPROGRAM hprog;
  PID idProcess;
  ULONG idSession;
  ULONG uchVisibility;
  ULONG fbJump;
  CHAR szSwtitle[MAXNAMEL + 4];
  ULONG bProgType;
} SWCNTRL, *PSWCNTRL;
#define SWL_VISIBLE 0x04
#define SWL_INVISIBLE 0x01
#define SWL_GRAYED 0x02
#define SWL_JUMPABLE 0x02
#define SWL_NOTJUMPABLE 0x01

typedef struct _SWENTRY {
  HSWITCH hswitch;
  SWCNTRL swctl;
} SWENTRY, *PSWENTRY;
typedef struct _SWBLOCK {
  ULONG cswentry;
  SWENTRY aswentry[1];
} SWBLOCK, *PSWBLOCK;

HSWITCH APIENTRY WinAddSwitchEntry(const SWCNTRL *pswctl);
ULONG APIENTRY WinRemoveSwitchEntry(HSWITCH hsw);
ULONG APIENTRY WinChangeSwitchEntry(HSWITCH hsw, const SWCNTRL *pswctl);
ULONG APIENTRY WinQuerySwitchEntry(HSWITCH hsw, PSWCNTRL pswctl);
// hwnd = NULLHANDLE: the first entry of process pid.
HSWITCH APIENTRY WinQuerySwitchHandle(HWND hwnd, PID pid);
ULONG APIENTRY WinQuerySwitchList(HAB hab, PSWBLOCK pswblk, ULONG cbBuf);
ULONG APIENTRY WinSwitchToProgram(HSWITCH hsw);

// ---- Workstation lock (lifted only by a new start of the workstation), programs --------------------
BOOL APIENTRY WinLockupSystem(HAB hab);

typedef struct _PROGTYPE {
  ULONG progc;
  ULONG fbVisible;
} PROGTYPE, *PPROGTYPE;
#define PROG_DEFAULT 0
#define PROG_FULLSCREEN 1
#define PROG_WINDOWABLEVIO 2
#define PROG_PM 3
#define PROG_VDM 4
#define PROG_WINDOWEDVDM 7
#define SHE_VISIBLE 0x00
#define SHE_INVISIBLE 0x01

typedef struct _PROGDETAILS {
  ULONG Length;
  PROGTYPE progt;
  PSZ pszTitle;
  PSZ pszExecutable;
  PSZ pszParameters;
  PSZ pszStartupDir;
  PSZ pszIcon;
  PSZ pszEnvironment;
  SWP swpInitial;
} PROGDETAILS, *PPROGDETAILS;
#define SAF_INSTALLEDCMDLINE 0x0001
#define SAF_STARTCHILDAPP 0x0002
#define SAF_MAXIMIZED 0x0004
#define SAF_MINIMIZED 0x0008
#define SAF_BACKGROUND 0x0010

// Starts a program: an emulated program registered with os2emu.h under the executable's name runs as an
// emulated process of this workstation; any other executable is run directly (no shell), the parameters
// split at blanks with "..." grouping. hwndNotify gets WM_APPTERMINATENOTIFY (mp1 = HAPP) when it ends.
HAPP APIENTRY WinStartApp(HWND hwndNotify, PPROGDETAILS pDetails, PCSZ pszParams, PVOID Reserved, ULONG fbOptions);
BOOL APIENTRY WinTerminateApp(HAPP happ);

// Keyboard packet of the window manager (a keyboard monitor packet: byte 0 monitor flags, 1 hardware scan
// code, 2 character, 3 scan code, 8..11 time, 12..13 device-driver flags). Playback procedures write it
// for a text session.
extern BYTE WinKbdPacket[16];

#ifdef __cplusplus
}
#endif
OS2_API_END

#endif
