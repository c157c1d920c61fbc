// OrvTlsStream: TLS over a lower OrvStream (the same connection the RFB handshake began on), for the
// security type that encrypts the session. Two modes: anonymous (anonymous Diffie-Hellman suites, TLS 1.2,
// no certificate: protects against eavesdropping only) and X.509 (TLS 1.2 or 1.3 with a server
// certificate the client verifies, host name included).
//
// The protocol thread reads while the update thread writes; one OpenSSL connection may not be used by two
// threads at once, so every call into it holds a lock, and a read never blocks inside OpenSSL: it waits for
// the socket to become readable with the lock released, then lets OpenSSL take what has arrived.
#ifndef ORVTLS_H
#define ORVTLS_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "orvstream.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace orvtls {

enum Mode { Anonymous, X509 };

// A server's TLS settings for both modes; made once and shared by all connections.
class ServerContext {
public:
  ServerContext();
  ~ServerContext();
  ServerContext(const ServerContext &) = delete;
  ServerContext &operator=(const ServerContext &) = delete;

  // Loads the certificate chain and the key (PEM). The key file must not be readable or writable by
  // group or others; false with the reason in error otherwise, or when the files do not load or match.
  bool LoadCertificate(const char *certFile, const char *keyFile, std::string &error);
  bool HasCertificate() const { return x509 != nullptr; }
  SSL_CTX *Context(Mode mode) const { return mode == Anonymous ? anonymous : x509; }

private:
  SSL_CTX *anonymous;
  SSL_CTX *x509;
};

// Writes a new self-signed certificate for host (also its subject alternative name; a dotted address
// becomes an IP entry) and its RSA key as PEM files; the key file is created readable by its owner only.
bool MakeSelfSigned(const char *host, const char *certFile, const char *keyFile, int days, std::string &error);

// A client's TLS settings.
struct ClientOptions {
  std::string caFile;  // empty: the system's CA store
  std::string host;    // the name the certificate must carry (X.509)
};

}  // namespace orvtls

class OrvTlsStream : public OrvStream {
public:
  // Runs the server side of the handshake on lower (owned by the stream from here on, also on failure).
  // nullptr and the reason in error when it fails. timeout: the read time-out from the start, handshake
  // included (0: none).
  static OrvTlsStream *Accept(OrvStream *lower, const orvtls::ServerContext &context, orvtls::Mode mode,
                              std::string &error, ULONG timeout = 0);
  // Runs the client side; an X.509 certificate that does not verify fails with the reason in error.
  static OrvTlsStream *Connect(OrvStream *lower, orvtls::Mode mode, const orvtls::ClientOptions &options,
                               std::string &error, ULONG timeout = 0);
  ~OrvTlsStream() override;

  BOOL ReadAll(char *buffer, int length) override;
  int ReadSome(char *buffer, int length) override;
  BOOL SendAll(const char *buffer, int length) override;
  BOOL SetTimeout(ULONG milliseconds) override;
  BOOL Shutdown() override;
  BOOL Close() override;
  const char *GetPeerName() override { return lower->GetPeerName(); }
  const char *GetSockName() override { return lower->GetSockName(); }
  int Descriptor() override { return lower->Descriptor(); }

  // The negotiated protocol and cipher suite, e.g. "TLSv1.3 TLS_AES_256_GCM_SHA384".
  std::string Description() const;
  orvtls::Mode GetMode() const { return mode; }

private:
  OrvTlsStream(OrvStream *lower, SSL_CTX *ctx, orvtls::Mode mode, bool ownsContext);
  OrvTlsStream(const OrvTlsStream &) = delete;
  OrvTlsStream &operator=(const OrvTlsStream &) = delete;
  // Waits for the socket to be readable within the time-out; false on time-out, error or shutdown.
  bool WaitReadable();
  bool Handshake(bool server, std::string &error);

  OrvStream *lower;
  SSL_CTX *ownContext;  // the client's own context (nullptr on the server side)
  SSL *ssl;
  orvtls::Mode mode;
  mutable std::mutex lock;
  std::atomic<ULONG> timeout;
  std::atomic<bool> shut;
};

#endif
