// orvServer: the one server object. It holds the run-time settings, owns the listener, the HTTP applet
// server and the desktop, keeps the registry of client connections and fans screen changes, pointer,
// palette and clipboard news out to every authenticated client.
#ifndef ORVSERVER_H
#define ORVSERVER_H

#include <os2def.h>
#include <omnithread.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvclienthost.h"
#include "orvdesktophost.h"
#include "orvnethost.h"
#include "updatetracker.h"

// The server implements the three hosts its lower libraries call: orvDesktopHost (settings for the
// desktop thread and the fan-out of its changes, called with the desktop's update lock held),
// orvNetHost (the listener and the HTTP server) and orvClientHost (admission and registry for a client).

class OrvSocket;
class OrvStream;
class orvSockConnect;
class orvHTTPConnect;
class orvDesktop;
class orvClient;

class orvServer : public orvDesktopHost, public orvNetHost, public orvClientHost {
public:
  static const int kMaxClients = 128;      // registry slots, identifiers 0 to 127 (0 is never used)
  static const int kBasePort = 5900;       // RFB port of display 0
  static const int kHTTPPortOffset = 100;  // the HTTP server listens this much below the RFB port
  static const int kMaxDisplays = 99;      // display numbers probed with automatic port selection

  // Messages posted to the notify windows, both parameters 0.
  enum { NotifyClientAdded = 0x1001, NotifyClientAuthenticated = 0x1002, NotifyClientRemoved = 0x1003 };
  // Posted to the notify windows when listening for viewers, or the HTTP server, cannot start: the
  // first parameter is the port (0: no free display was found), the second the system's error number.
  enum { NotifyListenFailed = 0x1004, NotifyHTTPFailed = 0x1005 };

  // Receives screen changes and copies from the desktop and passes each call to every authenticated
  // client's tracker, under the clients lock and each client's update lock.
  class ServerUpdateTracker : public rfb::UpdateTracker {
  public:
    explicit ServerUpdateTracker(orvServer &server);
    void MarkChanged(const rfb::Region &region) override;
    void MarkCopied(const rfb::Region &dest, const rfb::Point &delta) override;

  private:
    orvServer &server;
  };

  orvServer();
  // Shuts down as Shutdown does; a class derived from this one calls Shutdown in its own destructor, so
  // that no client thread calls a virtual function while the derived part is being taken down.
  ~orvServer() override;
  // Stops listening, ends every connection, waits until each client thread has left the server and
  // deletes the desktop. Idempotent.
  void Shutdown();

  // Registry. AddClient takes ownership of the socket (deleted on failure); returns the identifier or -1.
  orvClientId AddClient(OrvSocket *socket, BOOL authenticated, BOOL shared) override;
  // The same for a connection that is already a stream (a WebSocket from the HTTP listener).
  orvClientId AddClient(OrvStream *stream, BOOL authenticated, BOOL shared) override;
  virtual orvClientId AddClient(OrvStream *stream, BOOL authenticated, BOOL shared, BOOL keyboardEnabled,
                                BOOL pointerEnabled);
  virtual orvClientId AddClient(OrvSocket *socket, BOOL authenticated, BOOL shared, BOOL keyboardEnabled,
                                BOOL pointerEnabled);
  // Moves a client to the authenticated list, creating the desktop for the first one.
  BOOL Authenticated(orvClientId id) override;
  virtual void KillClient(orvClientId id);
  int CountAuthClients() override;
  virtual int CountUnauthClients();
  void KillAuthClients() override;
  virtual void WaitAuthListEmpty();
  virtual void KillUnauthClients();
  virtual void WaitUnauthListEmpty();
  // Caller holds the desktop's update lock (as every fan-out operation below).
  BOOL WantsUpdate() override;
  BOOL HadRemoteInput() override;
  // The client object, or nullptr for a free identifier or one outside 0 to 127. The pointer is valid only
  // while the client is registered.
  virtual orvClient *ClientById(orvClientId id);
  virtual std::vector<orvClientId> CopyAuthList();
  // Per-client accessors; a free identifier does nothing, reads as 0 or an empty name.
  virtual void SetClientKeyboardEnabled(orvClientId id, BOOL enabled);
  virtual BOOL ClientKeyboardEnabled(orvClientId id);
  virtual void SetClientPointerEnabled(orvClientId id, BOOL enabled);
  virtual BOOL ClientPointerEnabled(orvClientId id);
  virtual std::string ClientName(orvClientId id);
  // Called by a client's own thread when its connection ends.
  void RemoveClient(orvClientId id) override;
  void ClientThreadStarting() override;
  void ClientThreadEnded() override;

  // Notify windows (the tray window).
  virtual void AddNotifyWindow(HWND window);
  virtual BOOL RemoveNotifyWindow(HWND window);
  virtual void PostNotify(ULONG message, MPARAM mp1, MPARAM mp2);

  // Fan-out from the desktop thread.
  rfb::UpdateTracker &ServerTracker() override;
  void PointerChanged() override;
  void ClipTextChanged(const char *text) override;
  void PaletteChanged() override;
  void LocalFormatChanged() override;
  void ScreenSizeChanged() override;

  // Polling settings (read by the desktop thread).
  virtual void SetPollUnderCursor(BOOL on);
  BOOL PollUnderCursor() override;
  virtual void SetPollForeground(BOOL on);
  BOOL PollForeground() override;
  virtual void SetPollFullScreen(BOOL on);
  BOOL PollFullScreen() override;
  virtual void SetPollConsoleOnly(BOOL on);
  BOOL PollConsoleOnly() override;
  virtual void SetPollOnEventOnly(BOOL on);
  BOOL PollOnEventOnly() override;

  // Text from a client for the local clipboard (given to the desktop if one exists).
  void SetLocalClipboard(const char *text) override;

  // Listening.
  virtual BOOL SetPort(int port);
  int GetPort() override;
  virtual void SetAutoPortSelect(BOOL on);
  virtual BOOL AutoPortSelect();
  virtual BOOL SetListening(BOOL on);
  BOOL IsListening() override;
  virtual BOOL SetLoopbackOnly(BOOL on);
  BOOL LoopbackOnly() override;
  virtual BOOL SetHTTPEnabled(BOOL on);
  virtual BOOL IsHTTPEnabled();
  // "WebSockets": whether the HTTP listener takes RFB over WebSocket (the browser viewer).
  virtual void SetWebSocketsEnabled(BOOL on);
  BOOL WebSocketsEnabled() override;

  // The password in its 8-byte stored form.
  virtual void SetPassword(const uint8_t password[8]);
  void GetPassword(uint8_t password[8]) override;

  virtual void SetInputsEnabled(BOOL on);
  virtual BOOL InputsAllowed();
  virtual void SetConnectPriority(int priority);
  int ConnectPriority() override;
  // The RFB version the server announces: 3 ("RFB 003.003", the default) or 8 ("RFB 003.008", which also
  // serves 3.3 clients and offers 3.7/3.8 clients a list of security types). Other values count as 3.
  virtual void SetRfbVersion(int version);
  int RfbVersion() override;
  // The security of a 3.7/3.8 handshake. SecurityTypes: the offered list (orvsecurity.h; empty for the
  // default order); a list with an unknown entry is refused with a log line and the old one kept.
  // RequireEncryption: only the TLS types are offered and a 3.3 client is refused. The certificate and
  // its key (PEM) load once both names are set; a key file others may read, or files that do not load,
  // leave the server without a certificate (anonymous TLS only) and say why in the log.
  virtual void SetSecurityTypes(const char *list);
  std::string SecurityTypes() override;
  virtual void SetRequireEncryption(BOOL on);
  BOOL RequireEncryption() override;
  virtual void SetTlsCertFile(const char *path);
  virtual std::string TlsCertFile();
  virtual void SetTlsKeyFile(const char *path);
  virtual std::string TlsKeyFile();
  std::shared_ptr<const orvtls::ServerContext> TlsContext() override;

  // Framebuffer width, height and bits per pixel; 0, 0, 0 when the screen cannot be described.
  void GetScreenInfo(int &width, int &height, int &depth) override;

  virtual void SetAuthRequired(BOOL on);
  BOOL AuthRequired() override;

  // Admission. SetHostFilter (nullptr clears it); HostFilter returns a copy, empty when none is set.
  virtual void SetHostFilter(const char *filter);
  virtual std::string HostFilter();
  // HostAccept, HostQuery or HostReject for a peer's dotted address.
  int CheckHost(const char *address) override;
  void BlacklistAdd(const char *address) override;
  void BlacklistRemove(const char *address) override;

  virtual void SetQuerySetting(int setting);
  virtual int QuerySetting();
  virtual void SetQueryTimeout(int seconds);
  int QueryTimeout() override;
  virtual void SetLoopbackAllowed(BOOL on);
  BOOL LoopbackAllowed() override;
  virtual void SetLockSetting(int setting);
  virtual int LockSetting();
  virtual void SetIdleTimeout(int seconds);
  int IdleTimeout() override;
  virtual void SetUseTimer(BOOL on);
  BOOL UseTimer() override;
  virtual void SetUseDeferred(BOOL on);
  BOOL UseDeferred() override;
  virtual void SetColordepth15bit(BOOL on);
  BOOL Colordepth15bit() override;

  // The desktop while one exists, else nullptr. Only meaningful under the desktop lock or from a thread of
  // an authenticated client (the desktop outlives every authenticated client).
  orvDesktop *Desktop() override { return desktop; }

  // Who answers the accept query for the clients (the program's dialog); nullptr: queried connections
  // are rejected. Set before the server listens; the object outlives the server.
  void SetAcceptQuery(orvAcceptQuery *query) { acceptQuery = query; }
  orvAcceptQuery *AcceptQuery() override { return acceptQuery; }

  orvServer(const orvServer &) = delete;
  orvServer &operator=(const orvServer &) = delete;

protected:
  // Makes the desktop object (not yet initialised). Tests may substitute their own.
  virtual orvDesktop *NewDesktop();
  // Makes a client object for AddClient.
  virtual orvClient *NewClient();
  // Locks the workstation from a thread of its own (lock setting 1).
  virtual void LockWorkstation();
  // Seconds since 1970, for the blacklist.
  virtual int64_t Now();

private:
  // The threads of the locks made (each ends once its lock shows): joined when found ended at the next
  // lock, and all at the server's end, so that no lock starts after the server and the workstation are
  // gone. Never joined while running from LockWorkstation, whose caller holds the desktop lock.
  struct LockThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex lockThreadsLock;
  std::vector<LockThread> lockThreads;
  // Protocol threads not yet ended: each end lowers it under clientsLock and broadcasts clientQuit.
  std::atomic<int> clientThreads{0};

  struct BlacklistEntry {
    BlacklistEntry *next;
    char *address;
    int64_t time;
    int failureCount;
    BOOL blocked;
    BOOL refusalLogged;  // a refusal of this block period is in the log already
  };

  // Caller holds the clients lock.
  bool InList(const std::vector<orvClientId> &list, orvClientId id) const;
  bool RemoveFromList(std::vector<orvClientId> &list, orvClientId id);
  void RestartListening();
  // 1 when a filter pattern matches the address text, 0 when not, -1 when the pattern is malformed.
  static int HostMatches(const char *pattern, size_t patternLength, const char *address);
  static int IPv6PatternMatches(const std::string &pattern, const char *address);

  ServerUpdateTracker tracker;
  std::atomic<orvAcceptQuery *> acceptQuery;
  std::atomic<orvSockConnect *> listener;
  orvHTTPConnect *httpServer;
  // Plain settings: each one aligned 32-bit value, read and written from any thread without a lock.
  std::atomic<BOOL> httpEnabled;
  std::atomic<BOOL> webSockets{TRUE};
  std::atomic<orvDesktop *> desktop;
  std::atomic<int> port;
  std::atomic<BOOL> autoPort;
  uint8_t password[8];  // under the clients lock
  std::atomic<BOOL> authRequired;
  std::atomic<BOOL> loopbackAllowed;
  std::atomic<BOOL> loopbackOnly;
  char *hostFilter;  // under the clients lock
  std::atomic<BOOL> inputsEnabled;
  std::atomic<int> lockSetting;
  std::atomic<int> connectPriority;
  std::atomic<int> protocolVersion{3};
  std::atomic<BOOL> requireEncryption{FALSE};
  // The security list, the certificate's file names and the TLS settings made from them.
  std::mutex securityLock;
  std::string securityTypes;
  std::string tlsCertFile;
  std::string tlsKeyFile;
  std::shared_ptr<const orvtls::ServerContext> tlsContext;
  std::atomic<int> querySetting;
  std::atomic<int> queryTimeout;
  std::atomic<int> idleTimeout;
  std::atomic<BOOL> pollFullScreen;
  std::atomic<BOOL> pollForeground;
  std::atomic<BOOL> pollUnderCursor;
  std::atomic<BOOL> pollOnEventOnly;
  std::atomic<BOOL> pollConsoleOnly;
  std::atomic<BOOL> useTimer;
  std::atomic<BOOL> useDeferred;
  std::atomic<BOOL> colordepth15bit;
  BlacklistEntry *blacklist;
  std::vector<orvClientId> unauthClients;
  std::vector<orvClientId> authClients;
  void KillClients(const std::vector<orvClientId> &list, const char *what);
  orvClient *clientMap[kMaxClients];
  const orvClientId idBase;
  omni_mutex clientsLock;
  omni_mutex desktopLock;
  omni_condition *clientQuit;
  std::vector<HWND> notifyWindows;
  // Guards the notify list alone, so that PostNotify works with and without the clients lock held.
  omni_mutex notifyLock;
};

#endif
