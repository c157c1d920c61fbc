// Standard controls, the frame window and its parts, menus and accelerators, the dialog manager and message
// boxes of the OS/2 layer. Values follow the documented PM constants so that code written for PM reads the same.
//
// Dialog, menu and accelerator templates are resources in a text form modelled on the PM resource-script
// language (see "Resource templates" at the end of this header); they are compiled into a program with
// cmake/OrvResources.cmake and found through DosGetResource by type (RT_DIALOG, RT_MENU, RT_ACCELTABLE) and id.
#ifndef PMCTLS_H
#define PMCTLS_H

#include "os2def.h"
#include "pmwin.h"
#include "pmgpi.h"

OS2_API_BEGIN
#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------------------------
// Public window classes. Their names are the PM class atoms in text form, so WinQueryClassName of a frame gives
// "#1" as on PM.
#define WC_FRAME WC_CLASSNUMBER(1)
#define WC_COMBOBOX WC_CLASSNUMBER(2)
#define WC_BUTTON WC_CLASSNUMBER(3)
#define WC_MENU WC_CLASSNUMBER(4)
#define WC_STATIC WC_CLASSNUMBER(5)
#define WC_ENTRYFIELD WC_CLASSNUMBER(6)
#define WC_LISTBOX WC_CLASSNUMBER(7)
#define WC_SCROLLBAR WC_CLASSNUMBER(8)
#define WC_TITLEBAR WC_CLASSNUMBER(9)
#define WC_MLE WC_CLASSNUMBER(10)
#define WC_NOTEBOOK WC_CLASSNUMBER(40)

// ---------------------------------------------------------------------------------------------------------------
// Standard dialog results / button ids.
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xffff

// ---------------------------------------------------------------------------------------------------------------
// Frame window.
#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_MINMAX 0x00000030UL
#define FCF_VERTSCROLL 0x00000040UL
#define FCF_HORZSCROLL 0x00000080UL
#define FCF_DLGBORDER 0x00000100UL
#define FCF_BORDER 0x00000200UL
#define FCF_SHELLPOSITION 0x00000400UL
#define FCF_TASKLIST 0x00000800UL
#define FCF_NOBYTEALIGN 0x00001000UL
#define FCF_NOMOVEWITHOWNER 0x00002000UL
#define FCF_ICON 0x00004000UL
#define FCF_ACCELTABLE 0x00008000UL
#define FCF_SYSMODAL 0x00010000UL
#define FCF_SCREENALIGN 0x00020000UL
#define FCF_MOUSEALIGN 0x00040000UL
#define FCF_HIDEBUTTON 0x01000000UL
#define FCF_HIDEMAX 0x01000020UL
#define FCF_AUTOICON 0x40000000UL
#define FCF_STANDARD 0x0000CC3FUL

// Frame styles (low 16 bits of a frame's window style).
#define FS_ICON 0x00000001UL
#define FS_ACCELTABLE 0x00000002UL
#define FS_SHELLPOSITION 0x00000004UL
#define FS_TASKLIST 0x00000008UL
#define FS_NOBYTEALIGN 0x00000010UL
#define FS_NOMOVEWITHOWNER 0x00000020UL
#define FS_SYSMODAL 0x00000040UL
#define FS_DLGBORDER 0x00000080UL
#define FS_BORDER 0x00000100UL
#define FS_SCREENALIGN 0x00000200UL
#define FS_MOUSEALIGN 0x00000400UL
#define FS_SIZEBORDER 0x00000800UL
#define FS_AUTOICON 0x00001000UL
#define FS_STANDARD 0x0000000FUL

// Frame control ids.
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007
#define FID_CLIENT 0x8008

// System commands (WM_SYSCOMMAND, the system menu's items).
#define SC_SIZE 0x8000
#define SC_MOVE 0x8001
#define SC_MINIMIZE 0x8002
#define SC_MAXIMIZE 0x8003
#define SC_CLOSE 0x8004
#define SC_NEXT 0x8005
#define SC_APPMENU 0x8006
#define SC_SYSMENU 0x8007
#define SC_RESTORE 0x8008
#define SC_NEXTFRAME 0x8009
#define SC_NEXTWINDOW 0x8010
#define SC_TASKMANAGER 0x8011
#define SC_HIDE 0x8019

typedef struct _FRAMECDATA {
  USHORT cb;
  ULONG flCreateFlags;
  USHORT hmodResources;
  USHORT idResources;
} FRAMECDATA, *PFRAMECDATA;

// Frame metrics in pixels (also answered by WinQuerySysValue where the window manager forwards them).
#define PMCTL_CYTITLEBAR 20
#define PMCTL_CXSIZEBORDER 4
#define PMCTL_CYSIZEBORDER 4
#define PMCTL_CXDLGFRAME 3
#define PMCTL_CYDLGFRAME 3
#define PMCTL_CXBORDER 1
#define PMCTL_CYBORDER 1
#define PMCTL_CXVSCROLL 16
#define PMCTL_CYHSCROLL 16
#define PMCTL_CYMENU 20

HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                                 PCSZ pszTitle, ULONG flStyleClient, HMODULE hmod, ULONG idResources,
                                 PHWND phwndClient);
BOOL APIENTRY WinCreateFrameControls(HWND hwndFrame, PFRAMECDATA pfcdata, PCSZ pszTitle);
// Frame rectangle from a client rectangle (fClient TRUE) or the reverse, in the frame's parent coordinates.
BOOL APIENTRY WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient);

// ---------------------------------------------------------------------------------------------------------------
// Static control.
#define SS_TEXT 0x0001L
#define SS_GROUPBOX 0x0002L
#define SS_ICON 0x0003L
#define SS_BITMAP 0x0004L
#define SS_FGNDRECT 0x0005L
#define SS_HALFTONERECT 0x0006L
#define SS_BKGNDRECT 0x0007L
#define SS_FGNDFRAME 0x0008L
#define SS_HALFTONEFRAME 0x0009L
#define SS_BKGNDFRAME 0x000aL
#define SS_SYSICON 0x000bL
#define SS_AUTOSIZE 0x0040L
#define SM_SETHANDLE 0x0100
#define SM_QUERYHANDLE 0x0101

// ---------------------------------------------------------------------------------------------------------------
// Buttons.
#define BS_PUSHBUTTON 0L
#define BS_CHECKBOX 1L
#define BS_AUTOCHECKBOX 2L
#define BS_RADIOBUTTON 3L
#define BS_AUTORADIOBUTTON 4L
#define BS_3STATE 5L
#define BS_AUTO3STATE 6L
#define BS_USERBUTTON 7L
#define BS_PRIMARYSTYLES 0x000fL
#define BS_BITMAP 0x0040L
#define BS_ICON 0x0080L
#define BS_HELP 0x0100L
#define BS_SYSCOMMAND 0x0200L
#define BS_DEFAULT 0x0400L
#define BS_NOPOINTERFOCUS 0x0800L
#define BS_NOBORDER 0x1000L
#define BS_NOCURSORSELECT 0x2000L
#define BS_AUTOSIZE 0x4000L

#define BM_CLICK 0x0120
#define BM_QUERYHILITE 0x0121
#define BM_SETHILITE 0x0122
#define BM_QUERYCHECKINDEX 0x0123
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define BM_SETDEFAULT 0x0126

#define BN_CLICKED 1
#define BN_DBLCLICKED 2
#define BN_PAINT 3

// ---------------------------------------------------------------------------------------------------------------
// Entry field.
#define ES_LEFT 0x00000000L
#define ES_CENTER 0x00000001L
#define ES_RIGHT 0x00000002L
#define ES_AUTOSCROLL 0x00000004L
#define ES_MARGIN 0x00000008L
#define ES_AUTOTAB 0x00000010L
#define ES_READONLY 0x00000020L
#define ES_COMMAND 0x00000040L
#define ES_UNREADABLE 0x00000080L
#define ES_AUTOSIZE 0x00000200L
#define ES_ANY 0x00000000L

#define EM_QUERYCHANGED 0x0140
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#define EM_SETTEXTLIMIT 0x0143
#define EM_CUT 0x0144
#define EM_COPY 0x0145
#define EM_CLEAR 0x0146
#define EM_PASTE 0x0147
#define EM_QUERYFIRSTCHAR 0x0148
#define EM_SETFIRSTCHAR 0x0149
#define EM_QUERYREADONLY 0x014a
#define EM_SETREADONLY 0x014b
#define EM_SETINSERTMODE 0x014c

#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
#define EN_SCROLL 0x0008
#define EN_MEMERROR 0x0010
#define EN_OVERFLOW 0x0020
#define EN_INSERTMODETOGGLE 0x0040

// Default text limit of an entry field and the largest limit accepted.
#define PMCTL_EF_DEFLIMIT 32
#define PMCTL_EF_MAXLIMIT 65535

// ---------------------------------------------------------------------------------------------------------------
// List box.
#define LS_MULTIPLESEL 0x00000001L
#define LS_OWNERDRAW 0x00000002L
#define LS_NOADJUSTPOS 0x00000004L
#define LS_HORZSCROLL 0x00000008L
#define LS_EXTENDEDSEL 0x00000010L

#define LN_SELECT 1
#define LN_SETFOCUS 2
#define LN_KILLFOCUS 3
#define LN_SCROLL 4
#define LN_ENTER 5

#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163
#define LM_SELECTITEM 0x0164
#define LM_QUERYSELECTION 0x0165
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
#define LM_QUERYITEMTEXT 0x0168
#define LM_SETITEMHANDLE 0x0169
#define LM_QUERYITEMHANDLE 0x016a
#define LM_SEARCHSTRING 0x016b
#define LM_SETITEMHEIGHT 0x016c
#define LM_QUERYTOPINDEX 0x016d
#define LM_DELETEALL 0x016e

#define LIT_CURSOR (-4)
#define LIT_ERROR (-3)
#define LIT_MEMERROR (-2)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)

#define LSS_SUBSTRING 0x0001
#define LSS_PREFIX 0x0002
#define LSS_CASESENSITIVE 0x0004

// ---------------------------------------------------------------------------------------------------------------
// Combination box (also answers the LM_* and EM_* messages).
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0004L

#define CBN_EFCHANGE 1
#define CBN_EFSCROLL 2
#define CBN_MEMERROR 3
#define CBN_LBSELECT 4
#define CBN_LBSCROLL 5
#define CBN_SHOWLIST 6
#define CBN_ENTER 7

#define CBM_SHOWLIST 0x0170
#define CBM_HILITE 0x0171
#define CBM_ISLISTSHOWING 0x0172

// ---------------------------------------------------------------------------------------------------------------
// Scroll bar.
#define SBS_HORZ 0L
#define SBS_VERT 1L
#define SBS_THUMBSIZE 2L
#define SBS_AUTOTRACK 4L
#define SBS_AUTOSIZE 0x2000L

#define SBM_SETSCROLLBAR 0x01a0
#define SBM_SETPOS 0x01a1
#define SBM_QUERYPOS 0x01a2
#define SBM_QUERYRANGE 0x01a3
#define SBM_SETTHUMBSIZE 0x01a6

// ---------------------------------------------------------------------------------------------------------------
// Multi-line entry field.
#define MLS_WORDWRAP 0x00000001L
#define MLS_BORDER 0x00000002L
#define MLS_VSCROLL 0x00000004L
#define MLS_HSCROLL 0x00000008L
#define MLS_READONLY 0x00000010L
#define MLS_IGNORETAB 0x00000020L
#define MLS_DISABLEUNDO 0x00000040L

typedef LONG IPT, *PIPT;

#define MLM_SETTEXTLIMIT 0x01b0
#define MLM_QUERYTEXTLIMIT 0x01b1
#define MLM_SETWRAP 0x01b4
#define MLM_QUERYWRAP 0x01b5
#define MLM_SETREADONLY 0x01b8
#define MLM_QUERYREADONLY 0x01b9
#define MLM_QUERYCHANGED 0x01ba
#define MLM_SETCHANGED 0x01bb
#define MLM_QUERYLINECOUNT 0x01bc
#define MLM_CHARFROMLINE 0x01bd
#define MLM_LINEFROMCHAR 0x01be
#define MLM_QUERYLINELENGTH 0x01bf
#define MLM_QUERYTEXTLENGTH 0x01c0
#define MLM_SETIMPORTEXPORT 0x01c2
#define MLM_IMPORT 0x01c3
#define MLM_EXPORT 0x01c4
#define MLM_DELETE 0x01c6
#define MLM_INSERT 0x01c9
#define MLM_SETSEL 0x01ca
#define MLM_QUERYSEL 0x01cb
#define MLM_SETTEXTCOLOR 0x01d2
#define MLM_QUERYTEXTCOLOR 0x01d3
#define MLM_SETBACKCOLOR 0x01d4
#define MLM_QUERYBACKCOLOR 0x01d5
#define MLM_QUERYFIRSTCHAR 0x01d6
#define MLM_SETFIRSTCHAR 0x01d7

#define MLFQS_MINMAXSEL 0
#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4

#define MLN_OVERFLOW 0x0001
#define MLN_VSCROLL 0x0005
#define MLN_HSCROLL 0x0006
#define MLN_CHANGE 0x0007
#define MLN_SETFOCUS 0x0008
#define MLN_KILLFOCUS 0x0009

// Largest text an MLE holds, whatever limit is asked for.
#define PMCTL_MLE_MAXLIMIT (4L * 1024 * 1024)

// ---------------------------------------------------------------------------------------------------------------
// Notebook.
#define BKS_BACKPAGESBR 0x00000001L
#define BKS_BACKPAGESBL 0x00000002L
#define BKS_BACKPAGESTR 0x00000004L
#define BKS_BACKPAGESTL 0x00000008L
#define BKS_MAJORTABRIGHT 0x00000010L
#define BKS_MAJORTABLEFT 0x00000020L
#define BKS_MAJORTABTOP 0x00000040L
#define BKS_MAJORTABBOTTOM 0x00000080L
#define BKS_SQUARETABS 0x00000000L
#define BKS_ROUNDEDTABS 0x00000100L
#define BKS_POLYGONTABS 0x00000200L
#define BKS_SOLIDBIND 0x00000000L
#define BKS_SPIRALBIND 0x00000400L
#define BKS_STATUSTEXTLEFT 0x00000000L
#define BKS_STATUSTEXTRIGHT 0x00001000L
#define BKS_STATUSTEXTCENTER 0x00002000L
#define BKS_TABTEXTLEFT 0x00000000L
#define BKS_TABTEXTRIGHT 0x00004000L
#define BKS_TABTEXTCENTER 0x00008000L

#define BKM_CALCPAGERECT 0x0353
#define BKM_DELETEPAGE 0x0354
#define BKM_INSERTPAGE 0x0355
#define BKM_INVALIDATETABS 0x0356
#define BKM_TURNTOPAGE 0x0357
#define BKM_QUERYPAGECOUNT 0x0358
#define BKM_QUERYPAGEID 0x0359
#define BKM_QUERYPAGEDATA 0x035a
#define BKM_QUERYPAGEWINDOWHWND 0x035b
#define BKM_QUERYTABTEXT 0x035d
#define BKM_SETDIMENSIONS 0x035e
#define BKM_SETPAGEDATA 0x035f
#define BKM_SETPAGEWINDOWHWND 0x0360
#define BKM_SETSTATUSLINETEXT 0x0361
#define BKM_SETTABTEXT 0x0363
#define BKM_SETNOTEBOOKCOLORS 0x0364
#define BKM_QUERYSTATUSLINETEXT 0x0366

// BKM_DELETEPAGE
#define BKA_ALL 0x0001
#define BKA_SINGLE 0x0002
#define BKA_TAB 0x0004
// BKM_QUERYPAGEID and BKM_INSERTPAGE order
#define BKA_FIRST 0x0001
#define BKA_LAST 0x0002
#define BKA_NEXT 0x0004
#define BKA_PREV 0x0008
#define BKA_TOP 0x0010
// BKM_SETDIMENSIONS
#define BKA_MAJORTAB 0x0001
#define BKA_MINORTAB 0x0002
#define BKA_PAGEBUTTON 0x0100
// BKM_INSERTPAGE page styles
#define BKA_STATUSTEXTON 0x0001
#define BKA_MAJOR 0x0040
#define BKA_MINOR 0x0080
#define BKA_AUTOPAGESIZE 0x0100
#define BKA_END 0x0200
// BKM_SETNOTEBOOKCOLORS
#define BKA_BACKGROUNDPAGECOLORINDEX 0x0001
#define BKA_BACKGROUNDPAGECOLOR 0x0002
#define BKA_BACKGROUNDMAJORCOLORINDEX 0x0003
#define BKA_BACKGROUNDMAJORCOLOR 0x0004
#define BKA_BACKGROUNDMINORCOLORINDEX 0x0005
#define BKA_BACKGROUNDMINORCOLOR 0x0006
#define BKA_FOREGROUNDMAJORCOLORINDEX 0x0007
#define BKA_FOREGROUNDMAJORCOLOR 0x0008

#define BKN_PAGESELECTED 130
#define BKN_NEWPAGESIZE 131
#define BKN_PAGEDELETED 133
#define BKN_PAGESELECTEDPENDING 134

typedef struct _PAGESELECTNOTIFY {
  HWND hwndBook;
  ULONG ulPageIdCur;
  ULONG ulPageIdNew;
} PAGESELECTNOTIFY, *PPAGESELECTNOTIFY;

// ---------------------------------------------------------------------------------------------------------------
// Menus.
#define MS_ACTIONBAR 0x00000001L
#define MS_TITLEBUTTON 0x00000002L
#define MS_VERTICALFLIP 0x00000004L
#define MS_CONDITIONALCASCADE 0x00000040L

#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_OWNERDRAW 0x0008
#define MIS_SUBMENU 0x0010
#define MIS_MULTMENU 0x0020
#define MIS_SYSCOMMAND 0x0040
#define MIS_HELP 0x0080
#define MIS_STATIC 0x0100
#define MIS_BUTTONSEPARATOR 0x0200
#define MIS_BREAK 0x0400
#define MIS_BREAKSEPARATOR 0x0800

#define MIA_NODISMISS 0x0020
#define MIA_FRAMED 0x1000
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000
#define MIA_HILITED 0x8000

#define MIT_END (-1)
#define MIT_NONE (-1)
#define MIT_MEMERROR (-1)
#define MIT_ERROR (-1)
#define MIT_FIRST (-2)
#define MIT_LAST (-3)

#define MM_INSERTITEM 0x0180
#define MM_DELETEITEM 0x0181
#define MM_QUERYITEM 0x0182
#define MM_SETITEM 0x0183
#define MM_QUERYITEMCOUNT 0x0184
#define MM_STARTMENUMODE 0x0185
#define MM_ENDMENUMODE 0x0186
#define MM_REMOVEITEM 0x0188
#define MM_SELECTITEM 0x0189
#define MM_QUERYSELITEMID 0x018a
#define MM_QUERYITEMTEXT 0x018b
#define MM_QUERYITEMTEXTLENGTH 0x018c
#define MM_SETITEMHANDLE 0x018d
#define MM_SETITEMTEXT 0x018e
#define MM_ITEMPOSITIONFROMID 0x018f
#define MM_ITEMIDFROMPOSITION 0x0190
#define MM_QUERYITEMATTR 0x0191
#define MM_SETITEMATTR 0x0192
#define MM_ISITEMVALID 0x0193
#define MM_QUERYITEMRECT 0x0194

typedef struct _MENUITEM {
  SHORT iPosition;
  USHORT afStyle;
  USHORT afAttribute;
  USHORT id;
  HWND hwndSubMenu;
  ULONG hItem;
} MENUITEM, *PMENUITEM;

#define PU_POSITIONONITEM 0x0001
#define PU_HCONSTRAIN 0x0002
#define PU_VCONSTRAIN 0x0004
#define PU_NONE 0x0000
#define PU_MOUSEBUTTON1DOWN 0x0008
#define PU_MOUSEBUTTON2DOWN 0x0010
#define PU_MOUSEBUTTON3DOWN 0x0018
#define PU_SELECTITEM 0x0020
#define PU_MOUSEBUTTON1 0x0040
#define PU_MOUSEBUTTON2 0x0080
#define PU_MOUSEBUTTON3 0x0100
#define PU_KEYBOARD 0x0200

HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);
// Creates a menu from a template in memory (the text form below, cb bytes; no terminating zero needed).
HWND APIENTRY WinCreateMenu(HWND hwndParent, PVOID lpmt);
BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs);

static inline BOOL WinCheckMenuItem(HWND hwndMenu, USHORT id, BOOL fCheck) {
  return (BOOL)(uintptr_t)WinSendMsg(hwndMenu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
                                     MPFROM2SHORT(MIA_CHECKED, fCheck ? MIA_CHECKED : 0));
}
static inline BOOL WinIsMenuItemChecked(HWND hwndMenu, USHORT id) {
  return (BOOL)(uintptr_t)WinSendMsg(hwndMenu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMLONG(MIA_CHECKED));
}
static inline BOOL WinEnableMenuItem(HWND hwndMenu, USHORT id, BOOL fEnable) {
  return (BOOL)(uintptr_t)WinSendMsg(hwndMenu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
                                     MPFROM2SHORT(MIA_DISABLED, fEnable ? 0 : MIA_DISABLED));
}
static inline BOOL WinIsMenuItemEnabled(HWND hwndMenu, USHORT id) {
  return !(BOOL)(uintptr_t)WinSendMsg(hwndMenu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMLONG(MIA_DISABLED));
}
static inline BOOL WinSetMenuItemText(HWND hwndMenu, USHORT id, PCSZ psz) {
  return (BOOL)(uintptr_t)WinSendMsg(hwndMenu, MM_SETITEMTEXT, MPFROMLONG(id), MPFROMP(psz));
}
static inline BOOL WinIsMenuItemValid(HWND hwndMenu, USHORT id) {
  return (BOOL)(uintptr_t)WinSendMsg(hwndMenu, MM_ISITEMVALID, MPFROM2SHORT(id, TRUE), MPFROMLONG(FALSE));
}

// ---------------------------------------------------------------------------------------------------------------
// Accelerators.
#define AF_CHAR 0x0001
#define AF_VIRTUALKEY 0x0002
#define AF_SCANCODE 0x0004
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020
#define AF_LONEKEY 0x0040
#define AF_SYSCOMMAND 0x0100
#define AF_HELP 0x0200

typedef struct _ACCEL {
  USHORT fs;
  USHORT key;
  USHORT cmd;
} ACCEL, *PACCEL;

typedef struct _ACCELTABLE {
  USHORT cAccel;
  USHORT codepage;
  ACCEL aaccel[1];
} ACCELTABLE, *PACCELTABLE;

// Most entries an accelerator table holds.
#define PMCTL_MAXACCEL 256

HACCEL APIENTRY WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG idAccelTable);
HACCEL APIENTRY WinCreateAccelTable(HAB hab, PACCELTABLE pAccelTable);
BOOL APIENTRY WinDestroyAccelTable(HACCEL haccel);
ULONG APIENTRY WinCopyAccelTable(HACCEL haccel, PACCELTABLE pAccelTable, ULONG cbCopyMax);
BOOL APIENTRY WinSetAccelTable(HAB hab, HACCEL haccel, HWND hwndFrame);
HACCEL APIENTRY WinQueryAccelTable(HAB hab, HWND hwndFrame);
// Turns a WM_CHAR in *pqmsg into WM_COMMAND/WM_SYSCOMMAND/WM_HELP for hwnd when haccel (or, with 0, the
// accelerator tables of hwnd's frame) has the key. Returns TRUE when it translated the message.
BOOL APIENTRY WinTranslateAccel(HAB hab, HWND hwnd, HACCEL haccel, PQMSG pqmsg);

// ---------------------------------------------------------------------------------------------------------------
// Message boxes.
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_ENTERCANCEL 0x0008
#define MB_NOICON 0x0000
#define MB_CUANOTIFICATION 0x0000
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_CUAWARNING 0x0020
#define MB_ICONASTERISK 0x0030
#define MB_ICONHAND 0x0040
#define MB_CUACRITICAL 0x0040
#define MB_QUERY MB_ICONQUESTION
#define MB_WARNING MB_CUAWARNING
#define MB_INFORMATION MB_ICONASTERISK
#define MB_CRITICAL MB_CUACRITICAL
#define MB_ERROR MB_CRITICAL
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_HELP 0x2000
#define MB_MOVEABLE 0x4000
#define MB_NONMODAL 0x8000

#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_HELP 8
#define MBID_ENTER 9
#define MBID_ERROR 0xffff

// Shows a modal message box (its frame has the window id idWindow) and returns the MBID_ of the button pressed,
// MBID_ERROR when it cannot be shown. Runs its own message loop on the calling thread, which needs a queue.
ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                             ULONG flStyle);

// ---------------------------------------------------------------------------------------------------------------
// Dialog manager.
#define DLGC_ENTRYFIELD 0x0001
#define DLGC_BUTTON 0x0002
#define DLGC_RADIOBUTTON 0x0004
#define DLGC_STATIC 0x0008
#define DLGC_DEFAULT 0x0010
#define DLGC_PUSHBUTTON 0x0020
#define DLGC_CHECKBOX 0x0040
#define DLGC_SCROLLBAR 0x0080
#define DLGC_MENU 0x0100
#define DLGC_TABONCLICK 0x0200
#define DLGC_MLE 0x0400

#define EDI_FIRSTTABITEM 0
#define EDI_LASTTABITEM 1
#define EDI_NEXTTABITEM 2
#define EDI_PREVTABITEM 3
#define EDI_FIRSTGROUPITEM 4
#define EDI_LASTGROUPITEM 5
#define EDI_NEXTGROUPITEM 6
#define EDI_PREVGROUPITEM 7

// A dialog template in memory: cbTemplate bytes of the text form, starting at achText.
typedef struct _DLGTEMPLATE {
  ULONG cbTemplate;
  CHAR achText[1];
} DLGTEMPLATE, *PDLGTEMPLATE;

ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams);
HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams);
HWND APIENTRY WinCreateDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, PDLGTEMPLATE pdlgt,
                           PVOID pCreateParams);
// Runs the modal loop of a dialog created by WinLoadDlg/WinCreateDlg until WinDismissDlg; returns its result.
ULONG APIENTRY WinProcessDlg(HWND hwndDlg);
BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult);
MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer);
LONG APIENTRY WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem);
BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
BOOL APIENTRY WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, PSHORT pResult, BOOL fSigned);
BOOL APIENTRY WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned);
HWND APIENTRY WinEnumDlgItem(HWND hwndDlg, HWND hwnd, ULONG code);
// Dialog units (a quarter of the dialog font's average character width, an eighth of its height) to pixels.
BOOL APIENTRY WinMapDlgPoints(HWND hwndDlg, PPOINTL prgwptl, ULONG cwpt, BOOL fCalcWindowCoords);

static inline ULONG WinCheckButton(HWND hwndDlg, ULONG id, USHORT usCheckState) {
  return (ULONG)(uintptr_t)WinSendDlgItemMsg(hwndDlg, id, BM_SETCHECK, MPFROMSHORT(usCheckState), (MPARAM)0);
}
static inline ULONG WinQueryButtonCheckstate(HWND hwndDlg, ULONG id) {
  return (USHORT)(uintptr_t)WinSendDlgItemMsg(hwndDlg, id, BM_QUERYCHECK, (MPARAM)0, (MPARAM)0);
}
static inline BOOL WinEnableControl(HWND hwndDlg, ULONG id, BOOL fEnable) {
  return WinEnableWindow(WinWindowFromID(hwndDlg, id), fEnable);
}
static inline BOOL WinIsControlEnabled(HWND hwndDlg, ULONG id) {
  return WinIsWindowEnabled(WinWindowFromID(hwndDlg, id));
}
static inline LONG WinQueryLboxCount(HWND hwndLbox) {
  return (USHORT)(uintptr_t)WinSendMsg(hwndLbox, LM_QUERYITEMCOUNT, (MPARAM)0, (MPARAM)0);
}
static inline LONG WinInsertLboxItem(HWND hwndLbox, LONG index, PCSZ psz) {
  return (SHORT)(uintptr_t)WinSendMsg(hwndLbox, LM_INSERTITEM, MPFROMSHORT(index), MPFROMP(psz));
}
static inline LONG WinQueryLboxSelectedItem(HWND hwndLbox) {
  return (SHORT)(uintptr_t)WinSendMsg(hwndLbox, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), (MPARAM)0);
}
static inline LONG WinDeleteLboxItem(HWND hwndLbox, LONG index) {
  return (SHORT)(uintptr_t)WinSendMsg(hwndLbox, LM_DELETEITEM, MPFROMSHORT(index), (MPARAM)0);
}
static inline LONG WinQueryLboxItemText(HWND hwndLbox, LONG index, PSZ psz, LONG cchMax) {
  return (SHORT)(uintptr_t)WinSendMsg(hwndLbox, LM_QUERYITEMTEXT, MPFROM2SHORT(index, cchMax), MPFROMP(psz));
}
static inline SHORT WinQueryLboxItemTextLength(HWND hwndLbox, LONG index) {
  return (SHORT)(uintptr_t)WinSendMsg(hwndLbox, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(index), (MPARAM)0);
}
static inline BOOL WinSetLboxItemText(HWND hwndLbox, LONG index, PCSZ psz) {
  return (BOOL)(uintptr_t)WinSendMsg(hwndLbox, LM_SETITEMTEXT, MPFROMSHORT(index), MPFROMP(psz));
}

// ---------------------------------------------------------------------------------------------------------------
// Resource templates.
//
// Resource types (the PM numbers) under which DosGetResource finds the templates.
#ifndef RT_MENU
#define RT_MENU 3
#endif
#ifndef RT_DIALOG
#define RT_DIALOG 4
#endif
#ifndef RT_ACCELTABLE
#define RT_ACCELTABLE 8
#endif
//
// The text form follows the PM resource-script statements. One resource file holds one template; comments
// run from "//" or "#" at the start of a line to its end. Numbers are decimal or 0x hexadecimal; style
// expressions combine the layer's constant names (WS_*, FS_*, FCF_*, BS_*, SS_*, DT_*, ES_*, LS_*, CBS_*,
// SBS_*, MLS_*, BKS_*, MIS_*, MIA_*) and numbers with "|". Positions are in dialog units (a quarter of the
// dialog font's average character width, an eighth of its height), origin bottom-left of the dialog's inner
// area; the DIALOG's cx and cy give that inner area, and the frame adds its border and title bar around it.
// Without frame flags a top-level dialog gets FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, and a dialog made
// inside another window (a notebook page) none. The font defaults to "8.Helv".
//
//   DIALOG "title", id, x, y, cx, cy [, style [, frameflags]]
//   [PRESPARAMS PP_FONTNAMESIZE, "8.Helv"]
//   BEGIN
//     CONTROL "text", id, x, y, cx, cy, class, style      (class: WC_* name, or a registered class in quotes)
//     LTEXT|RTEXT|CTEXT "text", id, x, y, cx, cy [, style]
//     PUSHBUTTON|DEFPUSHBUTTON|CHECKBOX|AUTOCHECKBOX|RADIOBUTTON|AUTORADIOBUTTON "text", id, x, y, cx, cy [, style]
//     GROUPBOX "text", id, x, y, cx, cy [, style]
//     ENTRYFIELD "text", id, x, y, cx, cy [, style]
//     COMBOBOX "text", id, x, y, cx, cy [, style]
//     LISTBOX id, x, y, cx, cy [, style]
//     MLE "text", id, x, y, cx, cy [, style]
//     NOTEBOOK id, x, y, cx, cy [, style]
//     ICON resid, id, x, y, cx, cy [, style]
//     PRESPARAMS PP_FONTNAMESIZE, "9.WarpSans"           (applies to the control before it)
//   END
//
//   MENU id
//   BEGIN
//     MENUITEM "~Text\tAccel", id [, MIS_* style [, MIA_* attributes]]
//     MENUITEM SEPARATOR
//     SUBMENU "~Text", id [, style [, attributes]]
//     BEGIN ... END
//   END
//
//   ACCELTABLE id
//   BEGIN
//     "o", 201, ALT                 (a character; flags CHAR, VIRTUALKEY, SCANCODE, SHIFT, CONTROL, ALT,
//     VK_F1, 300, VIRTUALKEY        LONEKEY, SYSCOMMAND, HELP)
//   END
//
// A statement whose style names the usual WS_VISIBLE is shown; the shorthand statements add WS_VISIBLE
// and their usual styles (WS_TABSTOP for buttons and entry fields, WS_GROUP for GROUPBOX ...) themselves.
// A template that fails to parse creates nothing (WinLoadDlg returns NULLHANDLE, WinDlgBox DID_ERROR).

// Parses a text template into a dialog in memory for WinCreateDlg: allocates cbText + header bytes; free with
// free(). Returns NULL when the text is larger than PMCTL_MAXTEMPLATE.
#define PMCTL_MAXTEMPLATE (256UL * 1024)
PDLGTEMPLATE APIENTRY PmctlMakeDlgTemplate(PCSZ pszText, ULONG cbText);

#ifdef __cplusplus
}
#endif
OS2_API_END

#endif
