// The viewer's dialogs: connect, session options (before connecting and in the session), password,
// connection information and About; each is placed under the pointer or centred as the command line says.
#include <os2.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "glimraapp.h"
#include "glimradecode.h"
#include "password.h"

namespace glimra {

namespace {

void PlaceDialogWindow(HWND dlg, bool atCenter) {
  SWP d, b;
  WinQueryWindowPos(dlg, &d);
  HWND button = WinWindowFromID(dlg, 1);
  if (!button || !WinQueryWindowPos(button, &b)) b = SWP{};
  POINTL ptr = {0, 0};
  WinQueryPointerPos(HWND_DESKTOP, &ptr);
  SIZEL screen = {WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN)};
  POINTL at = PlaceDialog(atCenter, screen, SIZEL{d.cx, d.cy}, ptr, POINTL{b.x, b.y}, b.cy);
  WinSetWindowPos(dlg, HWND_TOP, at.x, at.y, 0, 0, SWP_MOVE);
}

// The dialogs keep their creation parameter in their window word.
template <class T>
T *ParamOf(HWND dlg) {
  return static_cast<T *>(WinQueryWindowPtr(dlg, QWL_USER));
}

const char *const kPixelNames[] = {"True Color", "BGR233", "Tiny Color", "Gray Scale"};
// Any: TLS when the server offers it, else the plain types.
const char *const kSecurityNames[] = {"Any", "Encrypted only"};
const struct {
  const char *name;
  int32_t encoding;
} kEncodings[] = {{"Hextile", 5}, {"RRE", 2}, {"CoRRE", 4}, {"Raw", 0}, {"Tight", 7}};
const int kEncodingCount = int(sizeof kEncodings / sizeof kEncodings[0]);
// The Tight levels: entry 0 is -1 (lossless; the server's zlib level), entry i the level i - 1.
const char *const kQualityNames[] = {"Lossless", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
const char *const kCompressNames[] = {"Server's choice", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
int LevelEntry(int level) { return level >= 0 && level <= 9 ? level + 1 : 0; }

void FillBox(HWND dlg, ULONG id, const char *const *names, int n, int selected) {
  HWND box = WinWindowFromID(dlg, id);
  for (int i = 0; i < n; ++i) WinInsertLboxItem(box, LIT_END, names[i]);
  WinSendMsg(box, LM_SELECTITEM, MPFROMSHORT(selected < 0 ? 0 : selected), MPFROMSHORT(TRUE));
}

int BoxIndex(HWND dlg, ULONG id, const char *const *names, int n) {
  char text[64] = {0};
  WinQueryDlgItemText(dlg, id, sizeof text, text);
  for (int i = 0; i < n; ++i)
    if (!strcmp(text, names[i])) return i;
  return -1;
}

// Options dialog 110 (before connecting) or 111 (in the session).
struct OptionsParams {
  App *app;
  bool inSession;
};

MRESULT EXPENTRY OptionsDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) WinSetWindowPtr(dlg, QWL_USER, PVOIDFROMMP(mp2));
  OptionsParams *p = ParamOf<OptionsParams>(dlg);
  if (!p) return WinDefDlgProc(dlg, msg, mp1, mp2);
  App &a = *p->app;
  const bool session = p->inSession;
  const char *encNames[kEncodingCount];
  for (int i = 0; i < kEncodingCount; ++i) encNames[i] = kEncodings[i].name;
  switch (msg) {
    case WM_INITDLG: {
      PlaceDialogWindow(dlg, a.cl.dialogAtCenter);
      std::string title = "Session Options for <" + a.current.host + ">";
      WinSetWindowText(dlg, title.c_str());
      FillBox(dlg, ID_PIXEL_BOX, kPixelNames, 4,
              a.current.pixelFormat >= 0 && a.current.pixelFormat < 4 ? a.current.pixelFormat : 0);
      int enc = 0;
      for (int i = 0; i < kEncodingCount; ++i)
        if (kEncodings[i].encoding == a.current.encoding) enc = i;
      FillBox(dlg, ID_ENCODING_BOX, encNames, kEncodingCount, enc);
      FillBox(dlg, ID_QUALITY_BOX, kQualityNames, 11, LevelEntry(a.current.jpegQuality));
      FillBox(dlg, ID_COMPRESS_BOX, kCompressNames, 11, LevelEntry(a.current.compressLevel));
      WinCheckButton(dlg, ID_SHARED, a.current.shared);
      WinCheckButton(dlg, ID_VIEWONLY, a.current.viewOnly);
      WinCheckButton(dlg, ID_DEICONIFY, a.current.deiconify);
      if (!session) {
        FillBox(dlg, ID_SECURITY_BOX, kSecurityNames, 2, a.current.encryptedOnly ? 1 : 0);
        WinSendDlgItemMsg(dlg, ID_CA_FILE, EM_SETTEXTLIMIT, MPFROMSHORT(255), 0);
        WinSetDlgItemText(dlg, ID_CA_FILE, a.current.caFile.c_str());
      }
      if (session) {
        WinEnableControl(dlg, ID_PIXEL_BOX, FALSE);
        WinEnableControl(dlg, ID_SHARED, FALSE);
      }
      return 0;
    }
    case WM_COMMAND: {
      USHORT cmd = SHORT1FROMMP(mp1);
      if (cmd != DID_OK && cmd != DID_CANCEL) return 0;
      if (session && cmd == DID_CANCEL) {
        WinDismissDlg(dlg, cmd);
        return 0;
      }
      const int32_t oldEncoding = a.current.encoding;
      const int oldQuality = a.current.jpegQuality, oldCompress = a.current.compressLevel;
      int pix = BoxIndex(dlg, ID_PIXEL_BOX, kPixelNames, 4);
      if (pix >= 0 && !session) a.current.pixelFormat = pix;
      int enc = BoxIndex(dlg, ID_ENCODING_BOX, encNames, kEncodingCount);
      if (enc >= 0) a.current.encoding = kEncodings[enc].encoding;
      int quality = BoxIndex(dlg, ID_QUALITY_BOX, kQualityNames, 11);
      if (quality >= 0) a.current.jpegQuality = quality - 1;
      int compress = BoxIndex(dlg, ID_COMPRESS_BOX, kCompressNames, 11);
      if (compress >= 0) a.current.compressLevel = compress - 1;
      if (!session) a.current.shared = WinQueryButtonCheckstate(dlg, ID_SHARED) != 0;
      a.current.viewOnly = WinQueryButtonCheckstate(dlg, ID_VIEWONLY) != 0;
      a.current.deiconify = WinQueryButtonCheckstate(dlg, ID_DEICONIFY) != 0;
      if (!session) {
        const int security = BoxIndex(dlg, ID_SECURITY_BOX, kSecurityNames, 2);
        if (security >= 0) a.current.encryptedOnly = security == 1;
        char caFile[260] = {0};
        WinQueryDlgItemText(dlg, ID_CA_FILE, sizeof caFile, caFile);
        a.current.caFile = caFile;
      }
      a.sessions.Merge(a.current);
      if (session && a.conn) {
        a.conn->SetViewOnly(a.current.viewOnly);
        if (a.current.encoding != oldEncoding || a.current.jpegQuality != oldQuality ||
            a.current.compressLevel != oldCompress) {
          a.conn->SetEncoding(a.current.encoding);
          a.conn->SetTightOptions(a.current.jpegQuality, a.current.compressLevel);
          std::string error;
          if (!a.conn->SendFormatAndEncodings(&error)) PostFatal(a.client, error);
        }
      }
      WinDismissDlg(dlg, cmd);
      return 0;
    }
    default:
      return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

// Takes the connect box's text as the current host when it can be connected to.
bool SelectHost(App &a, HWND dlg) {
  char text[MaxHostLength + 2] = {0};
  WinQueryDlgItemText(dlg, ID_HOSTS, sizeof text, text);
  std::string host(text);
  if (!UsableHost(host)) return false;
  if (const SessionOptions *saved = a.sessions.Find(host)) a.current = *saved;
  a.current.host = host;
  return true;
}

MRESULT EXPENTRY ConnectDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) WinSetWindowPtr(dlg, QWL_USER, PVOIDFROMMP(mp2));
  App *app = ParamOf<App>(dlg);
  if (!app) return WinDefDlgProc(dlg, msg, mp1, mp2);
  App &a = *app;
  switch (msg) {
    case WM_INITDLG: {
      PlaceDialogWindow(dlg, a.cl.dialogAtCenter);
      HWND box = WinWindowFromID(dlg, ID_HOSTS);
      WinSendMsg(box, EM_SETTEXTLIMIT, MPFROMSHORT(128), 0);
      std::vector<std::string> hosts = a.sessions.Hosts();
      for (const std::string &h : hosts) WinInsertLboxItem(box, LIT_END, h.c_str());
      if (!a.cl.host.empty())
        WinSetWindowText(box, a.cl.host.c_str());
      else if (!hosts.empty())
        WinSetWindowText(box, hosts.front().c_str());
      return 0;
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
          if (SelectHost(a, dlg)) WinDismissDlg(dlg, DID_OK);
          return 0;
        case ID_OPTIONS_BUTTON: {
          SelectHost(a, dlg);
          OptionsParams params = {&a, false};
          if (WinDlgBox(HWND_DESKTOP, a.client, OptionsDlgProc, 0, ID_OPTIONS_DLG, &params) == DID_OK &&
              SelectHost(a, dlg)) {
            WinDismissDlg(dlg, DID_OK);
          } else {
            // Back in the connect dialog (the options dialog's owner is the hidden viewer window).
            WinSetActiveWindow(HWND_DESKTOP, dlg);
            WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, ID_HOSTS));
          }
          return 0;
        }
        case DID_CANCEL:
          WinDismissDlg(dlg, DID_CANCEL);
          return 0;
        default:
          return 0;
      }
    default:
      return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

struct PasswordPrompt {
  bool atCenter;
  char text[16];
  bool ok;
};

MRESULT EXPENTRY AuthDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(dlg, QWL_USER, PVOIDFROMMP(mp2));
      PasswordPrompt *r = ParamOf<PasswordPrompt>(dlg);
      PlaceDialogWindow(dlg, r && r->atCenter);
      WinSetDlgItemText(dlg, ID_PASSWORD, "");
      WinSendDlgItemMsg(dlg, ID_PASSWORD, EM_SETTEXTLIMIT, MPFROMSHORT(10), 0);
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, ID_PASSWORD));
      return (MRESULT)TRUE;
    }
    case WM_COMMAND: {
      PasswordPrompt *r = ParamOf<PasswordPrompt>(dlg);
      if (SHORT1FROMMP(mp1) == DID_OK && r) {
        WinQueryDlgItemText(dlg, ID_PASSWORD, 10, r->text);  // at most 9 characters
        r->ok = true;
      }
      // The entry's copy of the clear text goes as well.
      WinSetDlgItemText(dlg, ID_PASSWORD, "");
      WinDismissDlg(dlg, SHORT1FROMMP(mp1));
      return 0;
    }
    default:
      return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

MRESULT EXPENTRY InfoDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(dlg, QWL_USER, PVOIDFROMMP(mp2));
      App *app = ParamOf<App>(dlg);
      if (!app) return 0;
      App &a = *app;
      WinSetWindowText(dlg, "Glimra connection info");
      PlaceDialogWindow(dlg, a.cl.dialogAtCenter);
      HWND mle = WinWindowFromID(dlg, ID_INFO_TEXT);
      LONG pale = CLR_PALEGRAY;
      WinSetPresParam(mle, PP_BACKGROUNDCOLORINDEX, sizeof pale, &pale);
      char text[1024];
      const RfbConnection *c = a.conn.get();
      const std::string peer = c ? c->PeerAddress() : std::string();
      snprintf(text, sizeof text,
               "Connected to: %s\nHost: %s\nAddress: %s\n\nDesktop geometry: %d x %d x %d\nUsing depth: %s\n"
               "Current protocol version: %d.%d\nEncryption: %s\n",
               c ? c->DesktopName().c_str() : "", a.current.host.c_str(), peer.c_str(), c ? c->Width() : 0,
               c ? c->Height() : 0, c ? c->ServerFormat().depth : 0,
               c && c->Family() ? c->Family()->DepthText() : "", c ? c->Major() : 0, c ? c->Minor() : 0,
               c ? c->SecurityText().c_str() : "");
      WinSendMsg(mle, MLM_INSERT, MPFROMP(text), 0);
      return 0;
    }
    case WM_COMMAND:
      WinDismissDlg(dlg, SHORT1FROMMP(mp1));
      return 0;
    default:
      return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

MRESULT EXPENTRY AboutDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) {
    WinDismissDlg(dlg, SHORT1FROMMP(mp1));
    return 0;
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

}  // namespace

bool RunConnectDialog(App &a) {
  return WinDlgBox(HWND_DESKTOP, a.client, ConnectDlgProc, 0, ID_CONNECT_DLG, &a) == DID_OK;
}

void RunSessionOptions(App &a) {
  OptionsParams params = {&a, true};
  WinDlgBox(HWND_DESKTOP, a.client, OptionsDlgProc, 0, ID_OPTIONS_SESSION_DLG, &params);
}

void AnswerChallenge(App &a, uint8_t *challenge) {
  std::string fromFile;
  PasswordPrompt typed = {};
  typed.atCenter = a.cl.dialogAtCenter;
  const char *password = nullptr;
  if (!a.cl.passwordFile.empty() && ReadPasswordFile(a.cl.passwordFile, fromFile)) {
    password = fromFile.c_str();
  } else {
    WinDlgBox(HWND_DESKTOP, a.client, AuthDlgProc, 0, ID_AUTH_DLG, &typed);
    if (typed.ok) password = typed.text;
  }
  if (password) orvdes::EncryptChallenge(challenge, password);
  if (!fromFile.empty()) orvdes::Wipe(&fromFile[0], fromFile.size());
  orvdes::Wipe(&typed, sizeof typed);
  if (a.conn && !a.conn->SendAuthResponse(challenge)) PostFatal(a.client, "failed to Send Auth.");
}

void ShowInfoDialog(App &a) { WinDlgBox(HWND_DESKTOP, a.client, InfoDlgProc, 0, ID_INFO_DLG, &a); }

void ShowAboutDialog(App &a) { WinDlgBox(HWND_DESKTOP, a.client, AboutDlgProc, 0, ID_ABOUT_DLG, nullptr); }

}  // namespace glimra
