// The About box with its web links.
#include "orvabout.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orvmenu.h"

namespace {

const ULONG kPathSize = 260;

// Process-wide link state: the browser and its working directory, looked up once.
char g_browserPath[kPathSize];
char g_browserDir[kPathSize];

struct LinkRecord {
  PFNWP previous;
  RECTL extent;
  char *address;  // nullptr: the control's own text is the address
};

void FindBrowser() {
  if (g_browserPath[0] != '\0') return;
  PrfQueryProfileString(HINI_USERPROFILE, "WPURLDEFAULTSETTINGS", "DefaultBrowserExe", "", g_browserPath,
                        sizeof(g_browserPath));
  PrfQueryProfileString(HINI_USERPROFILE, "WPURLDEFAULTSETTINGS", "DefaultWorkingDir", "", g_browserDir,
                        sizeof(g_browserDir));
  g_browserPath[kPathSize - 1] = '\0';
  g_browserDir[kPathSize - 1] = '\0';
  // Only the directories of PATH: a browser is never taken from whatever the current directory holds.
  // The desktop's own opener comes first (it hands the address to the user's browser), then the
  // classic one.
  for (const char *name : {"xdg-open", "NETSCAPE.EXE"}) {
    if (g_browserPath[0] != '\0') break;
    if (DosSearchPath(SEARCH_ENVIRONMENT, "PATH", name, (PBYTE)g_browserPath, sizeof(g_browserPath)) != NO_ERROR)
      g_browserPath[0] = '\0';
  }
}

// The project's own pages: its READMEs in the source tree, found beside the program (build/<preset>/bin
// is three levels below the top) or where the tree was when the program was built. Empty when neither
// holds them.
std::string TreeTop() {
  char exe[kPathSize * 4];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  std::vector<std::string> candidates;
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    for (int up = 0; up < 4 && dir.rfind('/') != std::string::npos; up++) dir.erase(dir.rfind('/'));
    candidates.push_back(dir);
  }
#ifdef ORV_SOURCE_DIR
  candidates.push_back(ORV_SOURCE_DIR);
#endif
  for (const std::string &top : candidates)
    if (!top.empty() && access((top + "/README.md").c_str(), R_OK) == 0) return top;
  return std::string();
}

// Sets the three link lines to the pages' addresses; the template's texts stay when the tree is not found.
void SetLinkAddresses(HWND hwnd) {
  const std::string top = TreeTop();
  if (top.empty()) return;
  static const struct {
    ULONG id;
    const char *page;
  } links[] = {{101, "README.md"}, {102, "viewer/README.md"}, {103, "server/resources/applet/README.md"}};
  for (const auto &link : links) {
    const std::string address = "file://" + top + "/" + link.page;
    if (address.size() < 256 && access(address.c_str() + 7, R_OK) == 0)
      WinSetWindowText(WinWindowFromID(hwnd, link.id), address.c_str());
  }
}

BOOL IsVersion2040OrLater() {
  ULONG version[2] = {0, 0};
  if (DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, version, sizeof(version)) != NO_ERROR) return FALSE;
  return version[0] > 20 || (version[0] == 20 && version[1] >= 40);
}

POINTL PointOf(MPARAM mp1) {
  POINTL p;
  p.x = (SHORT)SHORT1FROMMP(mp1);
  p.y = (SHORT)SHORT2FROMMP(mp1);
  return p;
}

void StartBrowser(HWND hwnd, LinkRecord *record) {
  char *parameters = nullptr;
  if (record->address != nullptr) {
    parameters = strdup(record->address);
  } else {
    parameters = static_cast<char *>(calloc(256, 1));
    if (parameters != nullptr) WinQueryWindowText(hwnd, 256, parameters);
  }
  if (parameters == nullptr) return;
  PROGDETAILS details;
  memset(&details, 0, sizeof(details));
  details.Length = sizeof(details);
  details.progt.progc = PROG_DEFAULT;
  details.progt.fbVisible = SHE_VISIBLE;
  details.pszExecutable = g_browserPath;
  details.pszStartupDir = g_browserDir[0] ? g_browserDir : nullptr;
  details.swpInitial.fl = SWP_ACTIVATE;
  details.swpInitial.hwndInsertBehind = HWND_TOP;
  WinStartApp(NULLHANDLE, &details, parameters, nullptr, 0);
  free(parameters);
}

MRESULT EXPENTRY LinkProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  LinkRecord *record = static_cast<LinkRecord *>(WinQueryWindowPtr(hwnd, QWL_USER));
  if (record == nullptr) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_PAINT: {
      char text[257];
      memset(text, 0, sizeof(text));
      WinQueryWindowText(hwnd, 256, text);
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
      FONTMETRICS metrics;
      memset(&metrics, 0, sizeof(metrics));
      GpiQueryFontMetrics(hps, sizeof(metrics), &metrics);
      FATTRS attrs;
      memset(&attrs, 0, sizeof(attrs));
      attrs.usRecordLength = sizeof(attrs);
      attrs.fsSelection = FATTR_SEL_UNDERSCORE;
      attrs.lMatch = metrics.lMatch;
      memcpy(attrs.szFacename, metrics.szFacename, FACESIZE - 1);  // the last byte stays zero
      GpiDeleteSetId(hps, 1);
      GpiCreateLogFont(hps, nullptr, 1, &attrs);
      GpiSetCharSet(hps, 1);
      WinQueryWindowRect(hwnd, &record->extent);
      const ULONG align = WinQueryWindowULong(hwnd, QWL_STYLE) & 0x0F00;
      WinDrawText(hps, -1, text, &record->extent, CLR_BLUE, SYSCLR_DIALOGBACKGROUND,
                  align | DT_ERASERECT | DT_UNDERSCORE);
      WinDrawText(hps, -1, text, &record->extent, CLR_BLUE, SYSCLR_DIALOGBACKGROUND,
                  align | DT_QUERYEXTENT | DT_UNDERSCORE);
      WinEndPaint(hps);
      return 0;
    }
    case WM_MOUSEMOVE: {
      HPOINTER pointer = orvMenu::LinkPointer();
      POINTL p = PointOf(mp1);
      if (pointer != 0 && WinPtInRect(WinQueryAnchorBlock(hwnd), &record->extent, &p)) {
        WinSetPointer(HWND_DESKTOP, pointer);
        return 0;
      }
      break;
    }
    case WM_BUTTON1CLICK: {
      POINTL p = PointOf(mp1);
      if (g_browserPath[0] != '\0' && WinPtInRect(WinQueryAnchorBlock(hwnd), &record->extent, &p))
        StartBrowser(hwnd, record);
      break;
    }
    case WM_DESTROY: {
      MRESULT result = record->previous(hwnd, msg, mp1, mp2);
      WinSetWindowPtr(hwnd, QWL_USER, nullptr);
      free(record->address);
      free(record);
      return result;
    }
  }
  return record->previous(hwnd, msg, mp1, mp2);
}

}  // namespace

const char *LinkBrowserPath() { return g_browserPath; }

void ResetLinkBrowser() {
  g_browserPath[0] = '\0';
  g_browserDir[0] = '\0';
}

void MakeLink(HWND control) {
  if (control == 0) return;
  FindBrowser();
  LinkRecord *record = static_cast<LinkRecord *>(calloc(1, sizeof(LinkRecord)));
  if (record == nullptr) return;
  record->previous = WinSubclassWindow(control, LinkProc);
  if (record->previous == nullptr) {
    free(record);
    return;
  }
  WinSetWindowPtr(control, QWL_USER, record);
  WinInvalidateRect(control, nullptr, FALSE);
}

MRESULT EXPENTRY AboutDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    if (IsVersion2040OrLater()) WinSetPresParam(hwnd, PP_FONTNAMESIZE, 11, (PVOID) "9.WarpSans");
    SetLinkAddresses(hwnd);
    MakeLink(WinWindowFromID(hwnd, 101));
    MakeLink(WinWindowFromID(hwnd, 102));
    MakeLink(WinWindowFromID(hwnd, 103));
    return (MRESULT)FALSE;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
