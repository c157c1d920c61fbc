#include "orvserver.h"

#define INCL_WIN
#include <os2.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <system_error>

#include "orvclient.h"
#include "orvdesktop.h"
#include "orvhttpconnect.h"
#include "orvlog.h"
#include "orvmemory.h"
#include "orvpasswd.h"
#include "orvsecurity.h"
#include "orvsockconnect.h"
#include "orvsockstream.h"
#include "orvsocket.h"
#include "orvtext.h"
#include "orvtls.h"

namespace {

// Blacklist entries count for this many seconds after the last counted attempt.
const int kBlacklistSeconds = 10;
// Failure count above which an address is blocked.
const int kBlacklistLimit = 5;

// The query policy applied to the host filter's decision.
int ApplyQueryPolicy(int decision, unsigned setting) {
  switch (decision) {
    case orvServer::HostAccept:
      return setting <= 2 ? orvServer::HostAccept : orvServer::HostQuery;
    case orvServer::HostQuery:
      if (setting <= 1) return orvServer::HostAccept;
      if (setting == 4) return orvServer::HostReject;
      return orvServer::HostQuery;
    default:
      return setting == 0 ? orvServer::HostQuery : orvServer::HostReject;
  }
}

const char *ErrorText(int error) { return error != 0 ? strerror(error) : "unknown error"; }

// Initialises PM for itself and locks the workstation.
void LockWorkstationThread(void *) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  WinLockupSystem(hab);
  if (hmq) WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The server's tracker: passes every change to each authenticated client. The caller (the desktop thread)
// holds the update lock that every client uses.

orvServer::ServerUpdateTracker::ServerUpdateTracker(orvServer &s) : server(s) {}

void orvServer::ServerUpdateTracker::MarkChanged(const rfb::Region &region) {
  omni_mutex_lock l(server.clientsLock);
  for (orvClientId id : server.authClients) {
    orvClient *client = server.clientMap[id];
    if (client) client->UpdateTracker().MarkChanged(region);
  }
}

void orvServer::ServerUpdateTracker::MarkCopied(const rfb::Region &dest, const rfb::Point &delta) {
  omni_mutex_lock l(server.clientsLock);
  for (orvClientId id : server.authClients) {
    orvClient *client = server.clientMap[id];
    if (client) client->UpdateTracker().MarkCopied(dest, delta);
  }
}

// ---------------------------------------------------------------------------------------------------------

orvServer::orvServer()
    : tracker(*this),
      acceptQuery(nullptr),
      listener(nullptr),
      httpServer(nullptr),
      httpEnabled(FALSE),
      desktop(nullptr),
      port(kBasePort),
      autoPort(TRUE),
      authRequired(TRUE),
      loopbackAllowed(FALSE),
      loopbackOnly(FALSE),
      hostFilter(nullptr),
      inputsEnabled(TRUE),
      lockSetting(0),
      connectPriority(0),
      querySetting(2),
      queryTimeout(10),
      idleTimeout(0),
      pollFullScreen(FALSE),
      pollForeground(FALSE),
      pollUnderCursor(TRUE),
      pollOnEventOnly(FALSE),
      pollConsoleOnly(TRUE),
      useTimer(TRUE),
      useDeferred(FALSE),
      colordepth15bit(FALSE),
      blacklist(nullptr),
      idBase(0) {
  orvPasswd::FromClear empty;
  memcpy(password, empty.Data(), sizeof(password));
  for (auto &slot : clientMap) slot = nullptr;
  clientQuit = new omni_condition(&clientsLock);
}

void orvServer::Shutdown() {
  delete listener.exchange(nullptr);
  delete httpServer;
  httpServer = nullptr;

  KillAuthClients();
  KillUnauthClients();
  WaitAuthListEmpty();
  WaitUnauthListEmpty();
  {
    // A thread goes on a little after it has left the lists (its client object ends last): the server,
    // and at the program's end everything static, must outlive that too.
    omni_mutex_lock l(clientsLock);
    while (clientThreads > 0) clientQuit->wait();
  }

  omni_mutex_lock l(desktopLock);
  delete desktop.exchange(nullptr);
}

orvServer::~orvServer() {
  orvlog.Print(0, "orvserver : shutting down server object\n");
  Shutdown();
  {
    std::lock_guard<std::mutex> l(lockThreadsLock);
    for (LockThread &t : lockThreads) t.thread.join();
    lockThreads.clear();
  }

  delete[] hostFilter;
  hostFilter = nullptr;
  delete clientQuit;
  clientQuit = nullptr;
  while (blacklist) {
    BlacklistEntry *next = blacklist->next;
    delete[] blacklist->address;
    delete blacklist;
    blacklist = next;
  }
  memset(password, 0, sizeof(password));
  orvlog.Print(0, "orvserver : shutting down server object(4)\n");
}

orvDesktop *orvServer::NewDesktop() { return new orvDesktop; }

orvClient *orvServer::NewClient() { return new orvClient; }

void orvServer::LockWorkstation() {
  std::lock_guard<std::mutex> l(lockThreadsLock);
  for (auto it = lockThreads.begin(); it != lockThreads.end();) {
    if (*it->ended) {
      it->thread.join();
      it = lockThreads.erase(it);
    } else {
      ++it;
    }
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    lockThreads.reserve(lockThreads.size() + 1);
    lockThreads.push_back({std::thread([ended] {
                             LockWorkstationThread(nullptr);
                             *ended = true;
                           }),
                           ended});
  } catch (const std::system_error &) {
    orvlog.Print(0, "orvserver : unable to start the thread that locks the workstation\n");
  }
}

int64_t orvServer::Now() { return static_cast<int64_t>(time(nullptr)); }

bool orvServer::InList(const std::vector<orvClientId> &list, orvClientId id) const {
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool orvServer::RemoveFromList(std::vector<orvClientId> &list, orvClientId id) {
  auto it = std::find(list.begin(), list.end(), id);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Registry.

orvClientId orvServer::AddClient(OrvSocket *socket, BOOL authenticated, BOOL shared) {
  return AddClient(socket, authenticated, shared, TRUE, TRUE);
}

orvClientId orvServer::AddClient(OrvSocket *socket, BOOL authenticated, BOOL shared, BOOL keyboardEnabled,
                                 BOOL pointerEnabled) {
  return AddClient(new OrvSocketStream(socket), authenticated, shared, keyboardEnabled, pointerEnabled);
}

orvClientId orvServer::AddClient(OrvStream *socket, BOOL authenticated, BOOL shared) {
  return AddClient(socket, authenticated, shared, TRUE, TRUE);
}

orvClientId orvServer::AddClient(OrvStream *socket, BOOL authenticated, BOOL shared, BOOL keyboardEnabled,
                                 BOOL pointerEnabled) {
  omni_mutex_lock l(clientsLock);

  orvClientId id = idBase;
  do {
    id = static_cast<orvClientId>((id + 1) % kMaxClients);
    if (id == idBase) {
      delete socket;
      return -1;
    }
  } while (clientMap[id] != nullptr);

  orvClient *client = NewClient();
  client->SetKeyboardEnabled(keyboardEnabled && inputsEnabled);
  client->SetPointerEnabled(pointerEnabled && inputsEnabled);

  // The slot is taken before the protocol thread starts, so that its first call finds the client.
  clientMap[id] = client;
  unauthClients.push_back(id);
  if (!client->Init(this, socket, authenticated, shared, id)) {
    orvlog.Print(0, "orvserver : failed to initialise client object\n");
    clientMap[id] = nullptr;
    RemoveFromList(unauthClients, id);
    delete client;
    return -1;
  }

  PostNotify(NotifyClientAdded, 0, 0);
  orvlog.Print(9, "orvserver : AddClient() done\n");
  return id;
}

BOOL orvServer::Authenticated(orvClientId id) {
  omni_mutex_lock dl(desktopLock);
  BOOL result = TRUE;

  bool pending;
  {
    omni_mutex_lock l(clientsLock);
    pending = InList(unauthClients, id);
  }

  if (pending) {
    if (desktop == nullptr) {
      orvDesktop *made = NewDesktop();
      if (made == nullptr || !made->Init(this)) {
        {
          omni_mutex_lock l(clientsLock);
          RemoveFromList(unauthClients, id);
          if (clientMap[id]) clientMap[id]->Kill();
        }
        delete made;
        result = FALSE;
      } else {
        desktop = made;
      }
    }
    if (result) {
      orvDesktop *d = desktop;
      omni_mutex_lock ul(d->UpdateLock());
      omni_mutex_lock l(clientsLock);
      if (RemoveFromList(unauthClients, id)) {
        orvClient *client = clientMap[id];
        if (client) client->UseDesktop(d);
        authClients.push_back(id);
      }
    }
  }

  PostNotify(NotifyClientAuthenticated, 0, 0);
  orvlog.Print(9, "orvserver : Authenticated() done\n");
  return result;
}

void orvServer::KillClient(orvClientId id) {
  {
    omni_mutex_lock l(clientsLock);
    if (InList(unauthClients, id)) {
      orvlog.Print(9, "orvserver : killing unauth client\n");
      if (clientMap[id]) clientMap[id]->Kill();
    } else if (InList(authClients, id)) {
      orvlog.Print(9, "orvserver : killing auth client\n");
      if (clientMap[id]) clientMap[id]->Kill();
    }
  }
  orvlog.Print(9, "orvserver : KillClient() done\n");
}

int orvServer::CountAuthClients() {
  omni_mutex_lock l(clientsLock);
  return static_cast<int>(authClients.size());
}

int orvServer::CountUnauthClients() {
  omni_mutex_lock l(clientsLock);
  return static_cast<int>(unauthClients.size());
}

// Asks every client on one of the two lists to end; each leaves the list as its thread finishes.
void orvServer::KillClients(const std::vector<orvClientId> &list, const char *what) {
  {
    omni_mutex_lock l(clientsLock);
    for (orvClientId id : list) {
      orvlog.Print(9, "orvserver : killing %s client\n", what);
      if (clientMap[id]) clientMap[id]->Kill();
    }
  }
  orvlog.Print(9, "orvserver : killing %s clients done\n", what);
}

void orvServer::KillAuthClients() { KillClients(authClients, "auth"); }

void orvServer::KillUnauthClients() { KillClients(unauthClients, "unauth"); }

void orvServer::WaitAuthListEmpty() {
  omni_mutex_lock l(clientsLock);
  while (!authClients.empty()) clientQuit->wait();
}

void orvServer::WaitUnauthListEmpty() {
  omni_mutex_lock l(clientsLock);
  while (!unauthClients.empty()) clientQuit->wait();
}

// Without the lock: AddClient holds it while the client starts its thread.
void orvServer::ClientThreadStarting() { clientThreads++; }

void orvServer::ClientThreadEnded() {
  omni_mutex_lock l(clientsLock);
  clientThreads--;
  clientQuit->broadcast();
}

BOOL orvServer::WantsUpdate() {
  omni_mutex_lock l(clientsLock);
  for (orvClientId id : authClients)
    if (clientMap[id] && clientMap[id]->WantsUpdate()) return TRUE;
  return FALSE;
}

BOOL orvServer::HadRemoteInput() {
  omni_mutex_lock l(clientsLock);
  for (orvClientId id : authClients)
    if (clientMap[id] && clientMap[id]->HadRemoteInput()) return TRUE;
  return FALSE;
}

orvClient *orvServer::ClientById(orvClientId id) {
  if (id < 0 || id >= kMaxClients) return nullptr;
  omni_mutex_lock l(clientsLock);
  return clientMap[id];
}

std::vector<orvClientId> orvServer::CopyAuthList() {
  omni_mutex_lock l(clientsLock);
  return authClients;
}

void orvServer::SetClientKeyboardEnabled(orvClientId id, BOOL enabled) {
  if (id < 0 || id >= kMaxClients) return;
  omni_mutex_lock l(clientsLock);
  if (clientMap[id]) clientMap[id]->SetKeyboardEnabled(enabled);
}

BOOL orvServer::ClientKeyboardEnabled(orvClientId id) {
  if (id < 0 || id >= kMaxClients) return FALSE;
  omni_mutex_lock l(clientsLock);
  return clientMap[id] ? clientMap[id]->KeyboardEnabled() : FALSE;
}

void orvServer::SetClientPointerEnabled(orvClientId id, BOOL enabled) {
  if (id < 0 || id >= kMaxClients) return;
  omni_mutex_lock l(clientsLock);
  if (clientMap[id]) clientMap[id]->SetPointerEnabled(enabled);
}

BOOL orvServer::ClientPointerEnabled(orvClientId id) {
  if (id < 0 || id >= kMaxClients) return FALSE;
  omni_mutex_lock l(clientsLock);
  return clientMap[id] ? clientMap[id]->PointerEnabled() : FALSE;
}

std::string orvServer::ClientName(orvClientId id) {
  if (id < 0 || id >= kMaxClients) return std::string();
  omni_mutex_lock l(clientsLock);
  return clientMap[id] && clientMap[id]->Name() ? std::string(clientMap[id]->Name()) : std::string();
}

void orvServer::RemoveClient(orvClientId id) {
  // The desktop lock is held to the very end: Shutdown takes it last, so the server outlives this call.
  omni_mutex_lock dl(desktopLock);
  bool lastGone;
  {
    omni_mutex_lock l(clientsLock);
    if (RemoveFromList(unauthClients, id)) {
      orvlog.Print(9, "orvserver : removing unauthorised client\n");
    } else if (RemoveFromList(authClients, id)) {
      orvlog.Print(9, "orvserver : removing authorised client\n");
    }
    if (id >= 0 && id < kMaxClients) clientMap[id] = nullptr;
    lastGone = authClients.empty();
  }

  if (lastGone && desktop != nullptr) {
    orvlog.Print(0, "orvserver : deleting desktop server\n");
    if (lockSetting == 1) LockWorkstation();
    delete desktop.exchange(nullptr);
  }
  // The desktop's frames and the clients' buffers are free now: let the system have the memory back.
  if (lastGone) orvReleaseFreeMemory();

  PostNotify(NotifyClientRemoved, 0, 0);
  orvlog.Print(9, "orvserver : RemoveClient() done\n");
  // Both waits may be in progress on different threads: wake them all.
  omni_mutex_lock l(clientsLock);
  clientQuit->broadcast();
}

// ---------------------------------------------------------------------------------------------------------
// Notify windows.

void orvServer::AddNotifyWindow(HWND window) {
  omni_mutex_lock l(notifyLock);
  notifyWindows.push_back(window);
}

BOOL orvServer::RemoveNotifyWindow(HWND window) {
  omni_mutex_lock l(notifyLock);
  auto it = std::find(notifyWindows.begin(), notifyWindows.end(), window);
  if (it == notifyWindows.end()) return FALSE;
  notifyWindows.erase(it);
  return TRUE;
}

void orvServer::PostNotify(ULONG message, MPARAM mp1, MPARAM mp2) {
  omni_mutex_lock l(notifyLock);
  for (HWND w : notifyWindows) WinPostMsg(w, message, mp1, mp2);
}

// ---------------------------------------------------------------------------------------------------------
// Fan-out.

rfb::UpdateTracker &orvServer::ServerTracker() { return tracker; }

void orvServer::PointerChanged() {
  omni_mutex_lock l(clientsLock);
  for (orvClientId id : authClients)
    if (clientMap[id]) clientMap[id]->PointerChanged();
}

void orvServer::ClipTextChanged(const char *text) {
  omni_mutex_lock l(clientsLock);
  for (orvClientId id : authClients)
    if (clientMap[id]) clientMap[id]->ClipTextChanged(text);
}

void orvServer::PaletteChanged() {
  omni_mutex_lock l(clientsLock);
  for (orvClientId id : authClients)
    if (clientMap[id]) clientMap[id]->PaletteChanged();
}

void orvServer::LocalFormatChanged() {
  omni_mutex_lock l(clientsLock);
  for (orvClientId id : authClients)
    if (clientMap[id]) clientMap[id]->LocalFormatChanged();
}

void orvServer::ScreenSizeChanged() {
  omni_mutex_lock l(clientsLock);
  for (orvClientId id : authClients)
    if (clientMap[id]) clientMap[id]->ScreenSizeChanged();
}

void orvServer::SetPollUnderCursor(BOOL on) { pollUnderCursor = on; }
BOOL orvServer::PollUnderCursor() { return pollUnderCursor; }
void orvServer::SetPollForeground(BOOL on) { pollForeground = on; }
BOOL orvServer::PollForeground() { return pollForeground; }
void orvServer::SetPollFullScreen(BOOL on) { pollFullScreen = on; }
BOOL orvServer::PollFullScreen() { return pollFullScreen; }
void orvServer::SetPollConsoleOnly(BOOL on) { pollConsoleOnly = on; }
BOOL orvServer::PollConsoleOnly() { return pollConsoleOnly; }
void orvServer::SetPollOnEventOnly(BOOL on) { pollOnEventOnly = on; }
BOOL orvServer::PollOnEventOnly() { return pollOnEventOnly; }

void orvServer::SetLocalClipboard(const char *text) {
  omni_mutex_lock dl(desktopLock);
  if (desktop != nullptr && text != nullptr) desktop.load()->SetClipboardText(text);
}

// ---------------------------------------------------------------------------------------------------------
// Listening.

BOOL orvServer::SetListening(BOOL on) {
  if (on) {
    if (listener != nullptr) return TRUE;
    orvSockConnect *made = nullptr;
    bool taken = false;
    int error = 0;
    if (autoPort) {
      for (int display = 0; display < kMaxDisplays && !taken; display++) {
        port = kBasePort + display;
        orvlog.Print(1, "orvserver : trying port number %d\n", (int)port);
        // A port a listener of this machine holds cannot be bound. Binding comes first: a connection to
        // another server would count against this machine's address there (seven in ten seconds block
        // it), so only a port that can be bound is tried with one, for a listener binding does not see.
        if (const int bindError = OrvSocket::BindError(port)) {
          error = bindError;
          continue;
        }
        // A port another server listens on, in either family, is in use even where binding would work.
        bool inUse = false;
        for (const char *loopback : {"127.0.0.1", "::1"}) {
          OrvSocket probe;
          if (probe.Create() && probe.Connect(loopback, port)) inUse = true;
        }
        if (inUse) continue;
        made = new orvSockConnect;
        if (made->Init(this, port)) {
          taken = true;
        } else {
          error = made->Error();
          delete made;
          made = nullptr;
        }
      }
    } else {
      made = new orvSockConnect;
      if (made->Init(this, port)) {
        taken = true;
      } else {
        error = made->Error();
        delete made;
        made = nullptr;
      }
    }
    if (!taken) {
      // Said where a user looks: the log at its default level and, through the notify windows, a box.
      if (autoPort) {
        orvlog.Print(0, "orvserver : unable to listen: no free display among ports %d to %d\n", (int)kBasePort,
                     (int)kBasePort + kMaxDisplays - 1);
        PostNotify(NotifyListenFailed, MPFROMLONG(0), MPFROMLONG(error));
      } else {
        orvlog.Print(0, "orvserver : unable to listen on port %d: %s\n", (int)port, ErrorText(error));
        PostNotify(NotifyListenFailed, MPFROMLONG(port), MPFROMLONG(error));
      }
      return FALSE;
    }
    listener = made;
    SetHTTPEnabled(httpEnabled);
    orvlog.Print(1, "orvserver : listening on port %d\n", (int)port);
    return TRUE;
  }

  KillAuthClients();
  KillUnauthClients();
  WaitAuthListEmpty();
  WaitUnauthListEmpty();
  delete listener.exchange(nullptr);
  SetHTTPEnabled(httpEnabled);
  return TRUE;
}

BOOL orvServer::IsListening() { return listener != nullptr; }

void orvServer::RestartListening() {
  if (listener != nullptr) {
    SetListening(FALSE);
    SetListening(TRUE);
  }
}

BOOL orvServer::SetHTTPEnabled(BOOL on) {
  httpEnabled = on;
  if (on && listener != nullptr) {
    if (httpServer == nullptr) {
      orvHTTPConnect *made = new orvHTTPConnect;
      if (!made->Init(this, port - kHTTPPortOffset)) {
        const int error = made->Error();
        delete made;
        orvlog.Print(0, "orvserver : unable to serve HTTP on port %d: %s\n", (int)port - kHTTPPortOffset,
                     ErrorText(error));
        PostNotify(NotifyHTTPFailed, MPFROMLONG(port - kHTTPPortOffset), MPFROMLONG(error));
        return FALSE;
      }
      httpServer = made;
    }
  } else {
    delete httpServer;
    httpServer = nullptr;
  }
  return TRUE;
}

BOOL orvServer::IsHTTPEnabled() { return httpEnabled; }

void orvServer::SetWebSocketsEnabled(BOOL on) { webSockets = on ? TRUE : FALSE; }

BOOL orvServer::WebSocketsEnabled() { return webSockets; }

BOOL orvServer::SetPort(int newPort) {
  if (newPort != port) {
    port = newPort;
    RestartListening();
  }
  return TRUE;
}

int orvServer::GetPort() { return port; }

void orvServer::SetAutoPortSelect(BOOL on) {
  BOOL was = autoPort;
  autoPort = on;
  if (on && !was) RestartListening();
}

BOOL orvServer::AutoPortSelect() { return autoPort; }

BOOL orvServer::SetLoopbackOnly(BOOL on) {
  if ((on != 0) != (loopbackOnly != 0)) {
    loopbackOnly = on;
    RestartListening();
  }
  return TRUE;
}

BOOL orvServer::LoopbackOnly() { return loopbackOnly; }

// ---------------------------------------------------------------------------------------------------------
// Settings.

void orvServer::SetPassword(const uint8_t newPassword[8]) {
  omni_mutex_lock l(clientsLock);
  memcpy(password, newPassword, sizeof(password));
}

void orvServer::GetPassword(uint8_t out[8]) {
  omni_mutex_lock l(clientsLock);
  memcpy(out, password, sizeof(password));
}

void orvServer::SetInputsEnabled(BOOL on) { inputsEnabled = on; }
BOOL orvServer::InputsAllowed() { return inputsEnabled; }
void orvServer::SetConnectPriority(int priority) { connectPriority = priority; }
int orvServer::ConnectPriority() { return connectPriority; }
void orvServer::SetRfbVersion(int version) { protocolVersion = version == 8 ? 8 : 3; }
int orvServer::RfbVersion() { return protocolVersion; }

void orvServer::SetSecurityTypes(const char *list) {
  std::vector<uint32_t> entries;
  std::string error;
  const std::string text = list ? list : "";
  if (!orvsecurity::Parse(text, entries, error)) {
    orvlog.Print(0, "orvserver : SecurityTypes \"%s\" refused: %s\n", text.c_str(), error.c_str());
    return;
  }
  std::lock_guard<std::mutex> hold(securityLock);
  securityTypes = text;
}

std::string orvServer::SecurityTypes() {
  std::lock_guard<std::mutex> hold(securityLock);
  return securityTypes;
}

void orvServer::SetRequireEncryption(BOOL on) { requireEncryption = on ? TRUE : FALSE; }
BOOL orvServer::RequireEncryption() { return requireEncryption; }

void orvServer::SetTlsCertFile(const char *path) {
  bool both;
  {
    std::lock_guard<std::mutex> hold(securityLock);
    tlsCertFile = path ? path : "";
    tlsContext.reset();
    both = !tlsCertFile.empty() && !tlsKeyFile.empty();
  }
  // Loaded now, so that a refused key is in the log when the settings are read, not at the first client.
  if (both) TlsContext();
}

std::string orvServer::TlsCertFile() {
  std::lock_guard<std::mutex> hold(securityLock);
  return tlsCertFile;
}

void orvServer::SetTlsKeyFile(const char *path) {
  bool both;
  {
    std::lock_guard<std::mutex> hold(securityLock);
    tlsKeyFile = path ? path : "";
    tlsContext.reset();
    both = !tlsCertFile.empty() && !tlsKeyFile.empty();
  }
  if (both) TlsContext();
}

std::string orvServer::TlsKeyFile() {
  std::lock_guard<std::mutex> hold(securityLock);
  return tlsKeyFile;
}

std::shared_ptr<const orvtls::ServerContext> orvServer::TlsContext() {
  std::lock_guard<std::mutex> hold(securityLock);
  if (tlsContext) return tlsContext;
  // Made on first use after a change of the files, so that the two settings may come in either order.
  auto made = std::make_shared<orvtls::ServerContext>();
  if (!made->Context(orvtls::Anonymous)) {
    orvlog.Print(0, "orvserver : TLS is unavailable: the anonymous TLS settings could not be made\n");
    return nullptr;
  }
  if (!tlsCertFile.empty() && !tlsKeyFile.empty()) {
    std::string error;
    if (made->LoadCertificate(tlsCertFile.c_str(), tlsKeyFile.c_str(), error))
      orvlog.Print(1, "orvserver : TLS certificate %s loaded\n", tlsCertFile.c_str());
    else
      orvlog.Print(0, "orvserver : TLS certificate not used: %s\n", error.c_str());
  } else if (!tlsCertFile.empty() || !tlsKeyFile.empty()) {
    orvlog.Print(0, "orvserver : TLS certificate not used: TLSCertFile and TLSKeyFile must both be set\n");
  }
  tlsContext = made;
  return tlsContext;
}

void orvServer::GetScreenInfo(int &width, int &height, int &depth) {
  omni_mutex_lock dl(desktopLock);
  orvlog.Print(9, "orvserver : GetScreenInfo called\n");
  ServerInitRecord info;
  memset(&info, 0, sizeof(info));
  if (desktop != nullptr) {
    desktop.load()->DescribeScreen(info);
  } else {
    orvDesktop *temporary = NewDesktop();
    if (temporary != nullptr && temporary->Init(this)) temporary->DescribeScreen(info);
    delete temporary;
  }
  width = info.framebufferWidth;
  height = info.framebufferHeight;
  depth = info.format.bitsPerPixel;
}

void orvServer::SetAuthRequired(BOOL on) { authRequired = on; }
BOOL orvServer::AuthRequired() { return authRequired; }
void orvServer::SetQuerySetting(int setting) { querySetting = setting; }
int orvServer::QuerySetting() { return querySetting; }
void orvServer::SetQueryTimeout(int seconds) { queryTimeout = seconds; }
int orvServer::QueryTimeout() { return queryTimeout; }
void orvServer::SetLoopbackAllowed(BOOL on) { loopbackAllowed = on; }
BOOL orvServer::LoopbackAllowed() { return loopbackAllowed; }
void orvServer::SetLockSetting(int setting) { lockSetting = setting; }
int orvServer::LockSetting() { return lockSetting; }
void orvServer::SetIdleTimeout(int seconds) { idleTimeout = seconds; }
int orvServer::IdleTimeout() { return idleTimeout; }
void orvServer::SetUseTimer(BOOL on) { useTimer = on; }
BOOL orvServer::UseTimer() { return useTimer; }
void orvServer::SetUseDeferred(BOOL on) { useDeferred = on; }
BOOL orvServer::UseDeferred() { return useDeferred; }
void orvServer::SetColordepth15bit(BOOL on) { colordepth15bit = on; }
BOOL orvServer::Colordepth15bit() { return colordepth15bit; }

// ---------------------------------------------------------------------------------------------------------
// Admission: host filter and blacklist.

void orvServer::SetHostFilter(const char *filter) {
  omni_mutex_lock l(clientsLock);
  delete[] hostFilter;
  hostFilter = nullptr;
  if (filter != nullptr) {
    hostFilter = orvCopyText(filter);
    orvlog.Print(9, "orvserver : authhosts set to \"%s\"\n", hostFilter);
  } else {
    orvlog.Print(9, "orvserver : authhosts cleared\n");
  }
}

std::string orvServer::HostFilter() {
  omni_mutex_lock l(clientsLock);
  return hostFilter ? std::string(hostFilter) : std::string();
}

int orvServer::HostMatches(const char *pattern, size_t patternLength, const char *address) {
  if (patternLength == 0) return 1;
  if (pattern[0] == '[') return IPv6PatternMatches(std::string(pattern, patternLength), address);
  if (strncmp(address, pattern, patternLength) != 0) return 0;
  // strncmp stopped at a zero byte of the address only if the pattern is longer than the address.
  if (strlen(address) < patternLength) return 0;
  return address[patternLength] == '\0' || address[patternLength] == '.';
}

int orvServer::IPv6PatternMatches(const std::string &pattern, const char *address) {
  if (pattern.size() < 3 || pattern.back() != ']') return -1;
  std::string inner = pattern.substr(1, pattern.size() - 2);
  int bits = 128;
  const size_t slash = inner.find('/');
  if (slash != std::string::npos) {
    const std::string digits = inner.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    bits = atoi(digits.c_str());
    if (bits > 128) return -1;
    inner.resize(slash);
  } else if (inner.find("::") == std::string::npos) {
    // Leading groups: as many 16-bit groups as the pattern names.
    const int groups = static_cast<int>(std::count(inner.begin(), inner.end(), ':')) + 1;
    if (groups < 8) {
      bits = 16 * groups;
      inner += "::";
    }
  }
  struct in6_addr want, have;
  if (inet_pton(AF_INET6, inner.c_str(), &want) != 1) return -1;
  // An IPv4 peer (also one that arrived v4-mapped, whose text is dotted) never matches an IPv6 pattern.
  if (inet_pton(AF_INET6, address, &have) != 1) return 0;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((want.s6_addr[i] & mask) != (have.s6_addr[i] & mask)) return 0;
  }
  return 1;
}

int orvServer::CheckHost(const char *address) {
  if (address == nullptr) return HostReject;
  omni_mutex_lock l(clientsLock);
  const int64_t now = Now();

  BlacklistEntry **link = &blacklist;
  while (*link) {
    BlacklistEntry *entry = *link;
    if (entry->time < now) {
      if (entry->blocked) {
        entry->blocked = FALSE;
        entry->time = now + kBlacklistSeconds;
      } else {
        *link = entry->next;
        delete[] entry->address;
        delete entry;
        continue;
      }
    }
    if (entry->blocked && strcmp(entry->address, address) == 0) {
      // One line per address and block period, however often the peer tries again meanwhile.
      if (!entry->refusalLogged) {
        entry->refusalLogged = TRUE;
        orvlog.Print(1, "orvserver : refusing connections from %s for now: too many failed attempts\n", address);
      }
      return HostReject;
    }
    link = &entry->next;
  }

  int decision = HostAccept;
  if (hostFilter != nullptr) {
    enum { ExpectAction, ExpectPattern, SkipToSeparator } state = ExpectAction;
    int entryDecision = HostAccept;
    const char *patternStart = nullptr;
    // An IPv6 pattern stands in brackets right after the entry's first character; colons inside them
    // separate nothing.
    const char *entryStart = hostFilter;
    bool inBrackets = false;
    for (const char *p = hostFilter;; p++) {
      const char c = *p;
      if (state == ExpectAction) entryStart = p;
      if (state != ExpectAction && c != '\0') {
        if (c == '[' && p == entryStart + 1) inBrackets = true;
        if (c == ']') inBrackets = false;
        if (inBrackets) continue;
      }
      switch (state) {
        case ExpectAction:
          if (c == '+' || c == '?' || c == '-') {
            entryDecision = c == '+' ? HostAccept : c == '?' ? HostQuery : HostReject;
            patternStart = p + 1;
            state = ExpectPattern;
          } else if (c != '\0') {
            orvlog.Print(8, "orvserver : verify host - malformed AuthHosts string\n");
            state = SkipToSeparator;
          }
          break;
        case ExpectPattern:
          if (c == ':' || c == '\0') {
            const int match =
                inBrackets ? -1 : HostMatches(patternStart, static_cast<size_t>(p - patternStart), address);
            if (match < 0) orvlog.Print(8, "orvserver : verify host - malformed AuthHosts string\n");
            if (match > 0) decision = entryDecision;
            state = ExpectAction;
          }
          break;
        case SkipToSeparator:
          if (c == ':' || c == '\0') state = ExpectAction;
          break;
      }
      if (c == '\0') break;
    }
  }

  return ApplyQueryPolicy(decision, static_cast<unsigned>(static_cast<int>(querySetting)));
}

void orvServer::BlacklistAdd(const char *address) {
  if (address == nullptr) return;
  omni_mutex_lock l(clientsLock);
  const int64_t now = Now();
  for (BlacklistEntry *entry = blacklist; entry; entry = entry->next) {
    if (strcmp(entry->address, address) != 0) continue;
    if (entry->blocked) return;
    if (entry->time < now) {
      // The entry lapsed without being blocked: this attempt starts a new count, as if it had been removed.
      entry->time = now + kBlacklistSeconds;
      entry->failureCount = 0;
      return;
    }
    entry->time = now + kBlacklistSeconds;
    entry->failureCount++;
    if (entry->failureCount > kBlacklistLimit && !entry->blocked) {
      entry->blocked = TRUE;
      entry->refusalLogged = FALSE;
    }
    return;
  }
  BlacklistEntry *entry = new BlacklistEntry;
  entry->next = blacklist;
  entry->address = orvCopyText(address);
  entry->time = now + kBlacklistSeconds;
  entry->failureCount = 0;
  entry->blocked = FALSE;
  entry->refusalLogged = FALSE;
  blacklist = entry;
}

void orvServer::BlacklistRemove(const char *address) {
  if (address == nullptr) return;
  omni_mutex_lock l(clientsLock);
  BlacklistEntry **link = &blacklist;
  while (*link) {
    BlacklistEntry *entry = *link;
    if (strcmp(entry->address, address) == 0) {
      *link = entry->next;
      delete[] entry->address;
      delete entry;
    } else {
      link = &entry->next;
    }
  }
}
