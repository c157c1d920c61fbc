// The properties dialog: a notebook of four pages (General, Update handling, Advanced, Misc) that shows
// the server's live settings and applies them on OK, each page the keys of the table it shows; and Show,
// which runs it for the settings store.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "orvlog.h"
#include "orvpasswd.h"
#include "orvproperties.h"
#include "orvserver.h"
#include "orvsettingkeys.h"

namespace {

const ULONG kBoxId = 10001;
std::atomic<HWND> g_openDialog{0};

const char kHostFilterHelp[] =
    "The AuthHosts pattern decides which hosts may connect. It is a list of terms separated by colons. "
    "Each term is a host address prefix (the leading bytes of a dotted address, such as 192.168 or "
    "10.0.0.7, without a trailing dot) marked with a sign in front: \"+\" accepts the hosts it matches, "
    "\"-\" rejects them and \"?\" asks the local user whether to accept the connection. Later terms take "
    "precedence over earlier ones, so \"-:+192.168.1\" rejects every host except those of 192.168.1. An "
    "IPv6 term stands in brackets: an address with a prefix length such as [2001:db8::/32], a whole "
    "address such as [::1], or leading groups such as [fd00:0:12]. An empty pattern accepts every host.";

BOOL IsVersion2040OrLater() {
  ULONG version[2] = {0, 0};
  if (DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, version, sizeof(version)) != NO_ERROR) return FALSE;
  return version[0] > 20 || (version[0] == 20 && version[1] >= 40);
}

BOOL Checked(HWND dlg, ULONG id) { return WinQueryButtonCheckstate(dlg, id) == 1; }

void Check(HWND dlg, ULONG id, BOOL on) { WinCheckButton(dlg, id, on ? 1 : 0); }

void Limit(HWND dlg, ULONG id, int limit) { WinSendDlgItemMsg(dlg, id, EM_SETTEXTLIMIT, MPFROMSHORT(limit), 0); }

// The decimal number at the start of a field (at most maxChars characters read); 0 when there is none.
long FieldNumber(HWND dlg, ULONG id, int maxChars) {
  char text[16];
  if (maxChars > (int)sizeof(text) - 1) maxChars = (int)sizeof(text) - 1;
  WinQueryDlgItemText(dlg, id, maxChars + 1, text);
  text[maxChars] = '\0';
  const char *p = text;
  while (*p == ' ') p++;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  long value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (value > (LONG_MAX - 9) / 10) break;
    value = value * 10 + (*p - '0');
  }
  return negative ? -value : value;
}

orvProperties *PropsOf(HWND hwnd) { return static_cast<orvProperties *>(WinQueryWindowPtr(hwnd, QWL_USER)); }

}  // namespace

// The dialog procedures, friends of the store so that they reach its flags.
struct orvPropertiesDialog {
  static MRESULT EXPENTRY FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  static MRESULT EXPENTRY GeneralProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  static MRESULT EXPENTRY UpdateProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  static MRESULT EXPENTRY AdvancedProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  static MRESULT EXPENTRY MiscProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

  static void InitFrame(HWND hwnd, orvProperties *props);
  static void End(HWND hwnd, orvProperties *props, ULONG result);
};

// ---- frame --------------------------------------------------------------------------------------------

void orvPropertiesDialog::InitFrame(HWND hwnd, orvProperties *props) {
  WinSetWindowPtr(hwnd, QWL_USER, props);
  props->dialogVisible = 1;
  g_openDialog = hwnd;
  HWND notebook = WinWindowFromID(hwnd, orvProperties::NotebookId);
  WinSendMsg(notebook, BKM_SETDIMENSIONS, MPFROM2SHORT(100, 24), MPFROMSHORT(BKA_MAJORTAB));
  WinSendMsg(notebook, BKM_SETDIMENSIONS, MPFROM2SHORT(0, 0), MPFROMSHORT(BKA_MINORTAB));
  WinSendMsg(notebook, BKM_SETDIMENSIONS, MPFROM2SHORT(24, 24), MPFROMSHORT(BKA_PAGEBUTTON));
  WinSendMsg(notebook, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(SYSCLR_DIALOGBACKGROUND),
             MPFROMLONG(BKA_BACKGROUNDPAGECOLORINDEX));
  WinSendMsg(notebook, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(SYSCLR_DIALOGBACKGROUND),
             MPFROMLONG(BKA_BACKGROUNDMAJORCOLORINDEX));
  if (IsVersion2040OrLater()) WinSetPresParam(notebook, PP_FONTNAMESIZE, 11, (PVOID) "9.WarpSans");

  static const PFNWP procs[orvProperties::PageCount] = {GeneralProc, UpdateProc, AdvancedProc, MiscProc};
  static const char *const tabs[orvProperties::PageCount] = {"General", "Update handling", "Advanced", "Misc"};
  static const char *const status[orvProperties::PageCount] = {"General settings", "Update handling",
                                                               "Advanced settings", "Miscellaneous settings"};
  for (int i = 0; i < orvProperties::PageCount; i++) {
    HWND page = WinLoadDlg(notebook, notebook, procs[i], 0, orvProperties::FirstPageId + i, props);
    props->pages[i] = page;
    ULONG pageId = LONGFROMMR(WinSendMsg(notebook, BKM_INSERTPAGE, 0,
                                         MPFROM2SHORT(BKA_MAJOR | BKA_AUTOPAGESIZE | BKA_STATUSTEXTON, BKA_LAST)));
    WinSendMsg(notebook, BKM_SETPAGEWINDOWHWND, MPFROMLONG(pageId), MPFROMHWND(page));
    WinSendMsg(notebook, BKM_SETTABTEXT, MPFROMLONG(pageId), MPFROMP(tabs[i]));
    WinSendMsg(notebook, BKM_SETSTATUSLINETEXT, MPFROMLONG(pageId), MPFROMP(status[i]));
  }
}

void orvPropertiesDialog::End(HWND hwnd, orvProperties *props, ULONG result) {
  props->resultValid = 1;
  WinDismissDlg(hwnd, result);
  props->dialogVisible = 0;
}

MRESULT EXPENTRY orvPropertiesDialog::FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  orvProperties *props = PropsOf(hwnd);
  switch (msg) {
    case WM_INITDLG:
      InitFrame(hwnd, static_cast<orvProperties *>(PVOIDFROMMP(mp2)));
      return (MRESULT)FALSE;
    case WM_COMMAND:
      if (props == nullptr) break;
      if (SHORT1FROMMP(mp1) == DID_OK) {
        for (HWND page : props->pages)
          if (page) WinSendMsg(page, WM_COMMAND, MPFROMSHORT(DID_OK), 0);
        if (props->AllowProperties()) props->Save();
        orvlog.Print(9, "orvproperties : enddialog (OK)\n");
        End(hwnd, props, DID_OK);
        return 0;
      }
      if (SHORT1FROMMP(mp1) == DID_CANCEL) {
        orvlog.Print(9, "orvproperties : enddialog (CANCEL)\n");
        End(hwnd, props, DID_CANCEL);
        return 0;
      }
      return 0;
    case WM_DESTROY:
      if (g_openDialog == hwnd) g_openDialog = 0;
      if (props != nullptr)
        for (HWND &page : props->pages) page = 0;
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- the keys' controls ------------------------------------------------------------------------------

namespace {

// The keys a page shows, in the order its controls apply: by number, a ManualPort key right after
// "AutoPortSelect" (whose box it depends on).
std::vector<const orvSettingKey *> PageKeys(int page) {
  const orvSettingKey *autoPort = FindSettingKey("AutoPortSelect");
  auto rank = [autoPort](const orvSettingKey *k) {
    return (k->flags & orvSettingKey::ManualPort) && autoPort ? 2 * autoPort->control + 1 : 2 * k->control;
  };
  std::vector<const orvSettingKey *> keys;
  for (size_t i = 0; i < kSettingKeyCount; i++)
    if (kSettingKeys[i].page == page && kSettingKeys[i].kind != orvSettingKey::NoControl)
      keys.push_back(&kSettingKeys[i]);
  std::stable_sort(keys.begin(), keys.end(),
                   [&rank](const orvSettingKey *a, const orvSettingKey *b) { return rank(a) < rank(b); });
  return keys;
}

void SetNumber(HWND page, ULONG id, long value) {
  char number[24];
  snprintf(number, sizeof(number), "%ld", value);
  WinSetDlgItemText(page, id, number);
}

// The placeholder of the password: character codes 1, 2, ... as many as the password has.
void ShowPassword(HWND page, ULONG id, orvServer *server) {
  uint8_t stored[8];
  server->GetPassword(stored);
  orvPasswd::ToText clear(stored);
  orvdes::Wipe(stored, sizeof(stored));
  char placeholder[9] = {0};
  const size_t length = clear.Text() ? strlen(clear.Text()) : 0;
  for (size_t i = 0; i < length && i < 8; i++) placeholder[i] = (char)(i + 1);
  WinSetDlgItemText(page, id, placeholder);
}

void ApplyPassword(HWND page, ULONG id, int chars, orvServer *server) {
  char text[16];
  memset(text, 0, sizeof(text));
  WinQueryDlgItemText(page, id, chars + 1, text);
  if (text[0] == '\0') {
    orvPasswd::FromClear empty;
    server->SetPassword(empty);
    return;
  }
  uint8_t stored[8];
  server->GetPassword(stored);
  orvPasswd::ToText current(stored);
  orvdes::Wipe(stored, sizeof(stored));
  const char *old = current.Text() ? current.Text() : "";
  const size_t oldLength = strlen(old);
  bool unchanged = strlen(text) == oldLength;
  for (size_t i = 0; unchanged && i < oldLength; i++) unchanged = (unsigned char)text[i] == i + 1;
  if (!unchanged) {
    // A placeholder character stands for the current password's character at its position; one beyond
    // the current password stands for nothing.
    char result[16];
    memset(result, 0, sizeof(result));
    size_t n = 0;
    for (size_t i = 0; text[i] != '\0' && i < 8; i++) {
      unsigned char c = (unsigned char)text[i];
      if (c >= 1 && c <= 8) {
        if (c <= oldLength) result[n++] = old[c - 1];
      } else {
        result[n++] = (char)c;
      }
    }
    orvlog.Print(9, "orvproperties : password changed\n");
    orvPasswd::FromText changed(result);
    server->SetPassword(changed);
    orvdes::Wipe(result, sizeof(result));
  }
  orvdes::Wipe(text, sizeof(text));
}

void ShowKey(HWND page, const orvSettingKey &k, orvServer *server) {
  if (k.limit > 0) Limit(page, k.control, k.limit);
  switch (k.kind) {
    case orvSettingKey::Check:
      Check(page, k.control, k.access.get(*server));
      break;
    case orvSettingKey::CheckInverted:
      Check(page, k.control, !k.access.get(*server));
      break;
    case orvSettingKey::Radio: {
      const int32_t value = k.access.get(*server);
      Check(page, k.control + (value > 0 && value < k.buttons ? value : 0), TRUE);
      break;
    }
    case orvSettingKey::Password:
      ShowPassword(page, k.control, server);
      break;
    case orvSettingKey::DisplayNumber:
      SetNumber(page, k.control, k.access.get(*server) - orvServer::kBasePort);
      break;
    case orvSettingKey::Minutes:
      SetNumber(page, k.control, k.access.get(*server) / 60);
      break;
    case orvSettingKey::Number:
      SetNumber(page, k.control, k.access.get(*server));
      break;
    case orvSettingKey::Entry: {
      std::string text = k.access.getText(*server);
      if (!text.empty()) WinSetDlgItemText(page, k.control, text.c_str());
      break;
    }
    case orvSettingKey::LogFile:
      if (k.type == orvSettingKey::Text)
        WinSetDlgItemText(page, k.control, k.access.getText(*server).c_str());
      else
        Check(page, k.control, k.access.get(*server));
      break;
    case orvSettingKey::NoControl:
      break;
  }
}

// The log file's name, append flag and file target: the file is re-opened only when its name or append
// flag changed, and the target switched only when it changed.
void ApplyLogFile(HWND page) {
  const orvSettingKey *nameKey = FindSettingKey("LogFilename");
  const orvSettingKey *appendKey = FindSettingKey("LogAppend");
  const orvSettingKey *loggingKey = FindSettingKey("Logging");
  if (!nameKey || !appendKey || !loggingKey) return;
  char name[261];
  WinQueryDlgItemText(page, nameKey->control, nameKey->chars + 1, name);
  name[nameKey->chars] = '\0';
  if (name[0] == '\0') snprintf(name, sizeof(name), "%s", nameKey->textDefault);
  const bool append = Checked(page, appendKey->control);
  const char *current = orvlog.GetFile();
  if (current == nullptr || strcmp(current, name) != 0 || append != orvlog.GetAppend())
    orvlog.SetFile(name, append);
  const bool logging = Checked(page, loggingKey->control);
  if (logging != orvlog.GetToFile()) orvlog.SetMode(logging ? OrvLog::ModeFile : 0);
}

void ApplyKey(HWND page, const orvSettingKey &k, orvServer *server) {
  switch (k.kind) {
    case orvSettingKey::Check:
      k.access.set(*server, Checked(page, k.control));
      break;
    case orvSettingKey::CheckInverted:
      k.access.set(*server, !Checked(page, k.control));
      break;
    case orvSettingKey::Radio: {
      int32_t value = 0;
      for (int i = k.buttons - 1; i > 0 && value == 0; i--)
        if (Checked(page, k.control + i)) value = i;
      k.access.set(*server, value);
      break;
    }
    case orvSettingKey::Password:
      ApplyPassword(page, k.control, k.chars, server);
      break;
    case orvSettingKey::DisplayNumber: {
      const long display = FieldNumber(page, k.control, k.chars);
      const long port = orvServer::kBasePort + display;
      // Only a port the network can carry; anything else keeps the current one.
      if (port > 0 && port <= 65535)
        k.access.set(*server, (int32_t)port);
      else
        orvlog.Print(8, "orvproperties : display number %ld ignored\n", display);
      break;
    }
    case orvSettingKey::Minutes: {
      long minutes = FieldNumber(page, k.control, k.chars);
      if (minutes < 0) minutes = 0;
      if (minutes > INT_MAX / 60) minutes = INT_MAX / 60;
      k.access.set(*server, (int32_t)(minutes * 60));
      break;
    }
    case orvSettingKey::Number:
      k.access.set(*server, (int32_t)FieldNumber(page, k.control, k.chars));
      break;
    case orvSettingKey::Entry: {
      char text[1024];
      WinQueryDlgItemText(page, k.control, k.chars + 1, text);
      text[k.chars] = '\0';
      k.access.setText(*server, text[0] ? text : nullptr);
      break;
    }
    case orvSettingKey::LogFile:
    case orvSettingKey::NoControl:
      break;
  }
}

// A page's initialisation: keep the store, show the keys.
orvProperties *InitPage(HWND hwnd, MPARAM mp2, int page) {
  orvProperties *props = static_cast<orvProperties *>(PVOIDFROMMP(mp2));
  WinSetWindowPtr(hwnd, QWL_USER, props);
  for (const orvSettingKey *k : PageKeys(page)) ShowKey(hwnd, *k, props->Server());
  return props;
}

// OK on a page: its keys in order, a key that depends on "AutoPortSelect" only while its box is clear,
// then the log file.
MRESULT ApplyPage(HWND hwnd, MPARAM mp1, int page) {
  orvProperties *props = PropsOf(hwnd);
  if (SHORT1FROMMP(mp1) != DID_OK || props == nullptr) return 0;
  const orvSettingKey *autoPort = FindSettingKey("AutoPortSelect");
  bool logFile = false;
  for (const orvSettingKey *k : PageKeys(page)) {
    if ((k->flags & orvSettingKey::ManualPort) && autoPort && Checked(hwnd, autoPort->control)) continue;
    logFile = logFile || k->kind == orvSettingKey::LogFile;
    ApplyKey(hwnd, *k, props->Server());
  }
  if (logFile) ApplyLogFile(hwnd);
  return 0;
}

enum { kGeneral, kUpdate, kAdvanced, kMisc };

void EnablePortControls(HWND hwnd) {
  const BOOL socket = Checked(hwnd, 101);
  WinEnableControl(hwnd, 104, socket);
  WinEnableControl(hwnd, 103, socket && !Checked(hwnd, 104));
  WinEnableControl(hwnd, 102, socket);
}

void EnableWindowPolling(HWND hwnd) {
  const BOOL windows = Checked(hwnd, 111) || Checked(hwnd, 112);
  WinEnableControl(hwnd, 113, windows);
  WinEnableControl(hwnd, 114, windows);
}

}  // namespace

// ---- the pages: their keys, and how their controls react ------------------------------------------------

MRESULT EXPENTRY orvPropertiesDialog::GeneralProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      InitPage(hwnd, mp2, kGeneral);
      EnablePortControls(hwnd);
      return (MRESULT)FALSE;
    case WM_CONTROL: {
      const USHORT id = SHORT1FROMMP(mp1);
      if (id == 101 || id == 104) EnablePortControls(hwnd);
      return 0;
    }
    case WM_COMMAND:
      return ApplyPage(hwnd, mp1, kGeneral);
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY orvPropertiesDialog::UpdateProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      InitPage(hwnd, mp2, kUpdate);
      EnableWindowPolling(hwnd);
      return (MRESULT)FALSE;
    case WM_CONTROL: {
      const USHORT id = SHORT1FROMMP(mp1);
      if (id == 111 || id == 112) EnableWindowPolling(hwnd);
      return 0;
    }
    case WM_COMMAND:
      return ApplyPage(hwnd, mp1, kUpdate);
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY orvPropertiesDialog::AdvancedProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      InitPage(hwnd, mp2, kAdvanced);
      HWND help = WinWindowFromID(hwnd, 119);
      WinSetPresParam(help, PP_FONTNAMESIZE, 7, (PVOID) "8.Helv");
      LONG background = SYSCLR_DIALOGBACKGROUND;
      WinSetPresParam(help, PP_BACKGROUNDCOLORINDEX, sizeof(background), &background);
      WinSendMsg(help, MLM_SETTEXTLIMIT, MPFROMLONG(1000), 0);
      WinSetWindowText(help, kHostFilterHelp);
      return (MRESULT)FALSE;
    }
    case WM_CONTROL: {
      const USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      const bool click = code == BN_CLICKED || code == BN_DBLCLICKED;
      if (id == 117 && click && !Checked(hwnd, 117)) {
        WinMessageBox(HWND_DESKTOP, hwnd,
                      "Running ORVEX without a password authentication is a dangerous security risk!\nYou are "
                      "warned.",
                      "ORVEX Warning", kBoxId, MB_OK | MB_WARNING | MB_MOVEABLE);
      }
      if (id == 120 && click) {
        const BOOL on = Checked(hwnd, 120);
        for (ULONG control = 121; control <= 125; control++) WinEnableControl(hwnd, control, on);
      }
      return 0;
    }
    case WM_COMMAND:
      return ApplyPage(hwnd, mp1, kAdvanced);
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY orvPropertiesDialog::MiscProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      InitPage(hwnd, mp2, kMisc);
      return (MRESULT)FALSE;
    case WM_CONTROL:
      return 0;
    case WM_COMMAND:
      return ApplyPage(hwnd, mp1, kMisc);
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- Show ---------------------------------------------------------------------------------------------

HWND orvProperties::OpenDialog() { return g_openDialog; }

void orvProperties::Show(BOOL show) {
  if (!show) return;
  if (!AllowProperties()) {
    ErrorBox(
        "This machine has been preconfigured with ORVEX settings, which cannot be overridden by "
        "individual users.  The preconfigured settings may be modified only by a System Administrator.");
    return;
  }
  if (dialogVisible) return;
  orvlog.Print(9, "orvproperties : show Properties\n");
  Load();
  for (;;) {
    resultValid = 0;
    ULONG result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, orvPropertiesDialog::FrameProc, 0, DialogId, this);
    dialogVisible = 0;
    // A dialog that never came up is the error result; one that ended some other way counts as Cancel.
    if (result != DID_ERROR && !resultValid) result = DID_CANCEL;
    orvlog.Print(9, "orvproperties : dialog result = %d\n", (int)result);
    if (result == DID_ERROR) {
      QuitProgram();
      return;
    }
    if (!PasswordIsEmpty() || !server->AuthRequired()) {
      Load();
      return;
    }
    orvlog.Print(0, "orvproperties : warning - empty password\n");
    if (result == DID_CANCEL) {
      orvlog.Print(0, "orvproperties : no password - QUITTING\n");
      QuitProgram();
      return;
    }
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP,
                  "WARNING : Running ORVEX without setting a password is a dangerous security risk!\nUntil you "
                  "set a password, ORVEX will not accept incoming connections.",
                  "ORVEX Warning", kBoxId, MB_OK | MB_WARNING | MB_MOVEABLE);
  }
}
