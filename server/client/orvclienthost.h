// What a client connection asks of the server that owns it (orvClientHost, implemented by the server
// object; tests and fuzzers use the real one or their own) and of the local user (orvAcceptQuery,
// implemented by the program's accept dialog).
#ifndef ORVCLIENTHOST_H
#define ORVCLIENTHOST_H

#include <os2def.h>
#include <stdint.h>

#include <memory>
#include <string>

class orvDesktop;
namespace orvtls {
class ServerContext;
}

// Signed 16-bit client identifier; valid ones are 1 to 127.
typedef short orvClientId;

// Asks the local user whether a connection may go on.
class orvAcceptQuery {
public:
  virtual ~orvAcceptQuery() = default;
  // Runs on the client's protocol thread (which has a PM message queue); TRUE when the user accepted
  // within timeoutSeconds.
  virtual BOOL Ask(const char *address, int timeoutSeconds) = 0;
};

class orvClientHost {
public:
  // Decisions of CheckHost.
  enum { HostAccept = 0, HostQuery = 1, HostReject = 2 };

  virtual ~orvClientHost() = default;

  // Admission.
  // HostAccept, HostQuery or HostReject for a peer's dotted address.
  virtual int CheckHost(const char *address) = 0;
  // Counts an attempt from the address; a completed handshake takes it off the list again.
  virtual void BlacklistAdd(const char *address) = 0;
  virtual void BlacklistRemove(const char *address) = 0;
  // Who answers a HostQuery decision; nullptr when nobody can (the connection is then rejected).
  virtual orvAcceptQuery *AcceptQuery() = 0;
  virtual int QueryTimeout() = 0;
  // The password in its 8-byte stored form.
  virtual void GetPassword(uint8_t password[8]) = 0;
  virtual BOOL AuthRequired() = 0;
  virtual BOOL LoopbackAllowed() = 0;
  virtual int ConnectPriority() = 0;
  // 8: announce RFB 3.8 (3.3 answers keep the 3.3 handshake); 3: announce 3.3.
  virtual int RfbVersion() = 0;
  // The security of a 3.7 or 3.8 handshake: the "SecurityTypes" list (empty: the default order), whether
  // only encrypted types may be used, and the TLS settings (nullptr: no TLS). A host without them offers
  // the plain types only.
  virtual std::string SecurityTypes() { return std::string(); }
  virtual BOOL RequireEncryption() { return FALSE; }
  virtual std::shared_ptr<const orvtls::ServerContext> TlsContext() { return nullptr; }
  virtual int IdleTimeout() = 0;

  // Registry.
  virtual int CountAuthClients() = 0;
  virtual void KillAuthClients() = 0;
  // Moves the client to the authenticated list (giving it the desktop); FALSE when it cannot be served.
  virtual BOOL Authenticated(orvClientId id) = 0;
  // Called by the client's own thread when its connection ends.
  virtual void RemoveClient(orvClientId id) = 0;
  // A client's protocol thread is about to start, and has ended (the last thing it does, after the client
  // object is gone): a host that outlives its clients' threads waits for the second.
  virtual void ClientThreadStarting() {}
  virtual void ClientThreadEnded() {}

  // The desktop while one exists, else nullptr; an authenticated client's thread may use it (the desktop
  // outlives every authenticated client).
  virtual orvDesktop *Desktop() = 0;
  // Text from the client for the local clipboard.
  virtual void SetLocalClipboard(const char *text) = 0;
};

#endif
