#include "orvtls.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Anonymous suites only: AES-GCM first, AES-128 before AES-256 (a quarter less CPU for the bulk of a
// session, and as strong as needed). aNULL needs security level 0.
const char kAnonymousCiphers[] = "ADH-AES128-GCM-SHA256:ADH-AES256-GCM-SHA384:aNULL:!eNULL:@SECLEVEL=0";
// TLS 1.3 suites in the same order, for both ends.
const char kTls13Suites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

std::string LastError(const char *what) {
  std::string text = what;
  unsigned long code = ERR_get_error();
  if (code) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

// The BIO under the TLS connection: bytes go to and come from the lower stream. Reads never block: when
// nothing waits on the socket they ask OpenSSL to retry, and the stream waits outside the lock.
int BioWrite(BIO *bio, const char *data, int length) {
  OrvStream *lower = static_cast<OrvStream *>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  return lower->SendAll(data, length) ? length : -1;
}

int BioRead(BIO *bio, char *data, int length) {
  OrvStream *lower = static_cast<OrvStream *>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  pollfd p = {lower->Descriptor(), POLLIN, 0};
  int ready = poll(&p, 1, 0);
  if (ready == 0 || (ready < 0 && errno == EINTR)) {
    BIO_set_retry_read(bio);
    return -1;
  }
  int n = lower->ReadSome(data, length);
  return n > 0 ? n : n == 0 ? 0 : -1;
}

long BioCtrl(BIO *, int command, long, void *) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD *StreamMethod() {
  static BIO_METHOD *method = [] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvstream");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, [](BIO *b) {
      BIO_set_init(b, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

SSL_CTX *MakeAnonymous(const SSL_METHOD *method) {
  SSL_CTX *ctx = SSL_CTX_new(method);
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(ctx, kAnonymousCiphers) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_dh_auto(ctx, 1);
  return ctx;
}

}  // namespace

namespace orvtls {

ServerContext::ServerContext() : anonymous(MakeAnonymous(TLS_server_method())), x509(nullptr) {}

ServerContext::~ServerContext() {
  SSL_CTX_free(anonymous);
  SSL_CTX_free(x509);
}

bool ServerContext::LoadCertificate(const char *certFile, const char *keyFile, std::string &error) {
  struct stat st;
  if (stat(keyFile, &st) != 0) {
    error = std::string("cannot read the TLS key file ") + keyFile;
    return false;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    error = std::string("the TLS key file ") + keyFile +
            " may be read by others than its owner (make it owner-only, e.g. chmod 600): refused";
    return false;
  }
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    error = LastError("cannot make a TLS context");
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_ciphersuites(ctx, kTls13Suites);
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile) != 1) {
    error = LastError((std::string("cannot load the TLS certificate ") + certFile).c_str());
  } else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1) {
    const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
    error = LastError(mismatch ? "the TLS key does not match the certificate"
                               : (std::string("cannot load the TLS key ") + keyFile).c_str());
  } else if (SSL_CTX_check_private_key(ctx) != 1) {
    error = LastError("the TLS key does not match the certificate");
  } else {
    SSL_CTX_free(x509);
    x509 = ctx;
    return true;
  }
  SSL_CTX_free(ctx);
  return false;
}

}  // namespace orvtls

OrvTlsStream::OrvTlsStream(OrvStream *lowerStream, SSL_CTX *ctx, orvtls::Mode m, bool ownsContext)
    : lower(lowerStream),
      ownContext(ownsContext ? ctx : nullptr),
      ssl(SSL_new(ctx)),
      mode(m),
      timeout(0),
      shut(false) {
  if (ssl) {
    BIO *bio = BIO_new(StreamMethod());
    BIO_set_data(bio, lower);
    SSL_set_bio(ssl, bio, bio);
  }
}

OrvTlsStream::~OrvTlsStream() {
  SSL_free(ssl);
  SSL_CTX_free(ownContext);
  delete lower;
}

OrvTlsStream *OrvTlsStream::Accept(OrvStream *lower, const orvtls::ServerContext &context, orvtls::Mode mode,
                                   std::string &error, ULONG timeout) {
  SSL_CTX *ctx = context.Context(mode);
  if (!ctx) {
    delete lower;
    error = mode == orvtls::X509 ? "no TLS certificate configured" : "anonymous TLS unavailable";
    return nullptr;
  }
  std::unique_ptr<OrvTlsStream> stream(new OrvTlsStream(lower, ctx, mode, false));
  stream->timeout = timeout;
  if (!stream->Handshake(true, error)) return nullptr;
  return stream.release();
}

OrvTlsStream *OrvTlsStream::Connect(OrvStream *lower, orvtls::Mode mode, const orvtls::ClientOptions &options,
                                    std::string &error, ULONG timeout) {
  SSL_CTX *ctx = mode == orvtls::Anonymous ? MakeAnonymous(TLS_client_method()) : SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    delete lower;
    error = LastError("cannot make a TLS context");
    return nullptr;
  }
  if (mode == orvtls::X509) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_ciphersuites(ctx, kTls13Suites);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const bool loaded = options.caFile.empty()
                            ? SSL_CTX_set_default_verify_paths(ctx) == 1
                            : SSL_CTX_load_verify_locations(ctx, options.caFile.c_str(), nullptr) == 1;
    if (!loaded) {
      SSL_CTX_free(ctx);
      delete lower;
      error = LastError(("cannot load the CA file " + options.caFile).c_str());
      return nullptr;
    }
  }
  std::unique_ptr<OrvTlsStream> stream(new OrvTlsStream(lower, ctx, mode, true));
  stream->timeout = timeout;
  if (mode == orvtls::X509 && stream->ssl) {
    SSL_set_tlsext_host_name(stream->ssl, options.host.c_str());
    SSL_set1_host(stream->ssl, options.host.c_str());
  }
  if (!stream->Handshake(false, error)) return nullptr;
  return stream.release();
}

bool OrvTlsStream::WaitReadable() {
  pollfd p = {lower->Descriptor(), POLLIN, 0};
  for (;;) {
    int ready = poll(&p, 1, timeout ? static_cast<int>(timeout) : -1);
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    return false;
  }
}

bool OrvTlsStream::Handshake(bool server, std::string &error) {
  if (!ssl) {
    error = LastError("cannot make a TLS connection");
    return false;
  }
  for (;;) {
    int r;
    {
      std::lock_guard<std::mutex> hold(lock);
      r = server ? SSL_accept(ssl) : SSL_connect(ssl);
      if (r == 1) return true;
      const int reason = SSL_get_error(ssl, r);
      if (reason != SSL_ERROR_WANT_READ) {
        const long verify = SSL_get_verify_result(ssl);
        if (!server && mode == orvtls::X509 && verify != X509_V_OK)
          error = std::string("the server's certificate did not verify: ") + X509_verify_cert_error_string(verify);
        else
          error = LastError("TLS handshake failed");
        return false;
      }
    }
    if (shut || !WaitReadable()) {
      error = "TLS handshake: the connection ended or timed out";
      return false;
    }
  }
}

int OrvTlsStream::ReadSome(char *buffer, int length) {
  if (length <= 0) return -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (shut) return -1;
      const int n = SSL_read(ssl, buffer, length);
      if (n > 0) return n;
      const int reason = SSL_get_error(ssl, n);
      if (reason == SSL_ERROR_ZERO_RETURN) return 0;
      if (reason != SSL_ERROR_WANT_READ) {
        ERR_clear_error();
        // The peer closing without a TLS close_notify is an end of stream as well.
        return reason == SSL_ERROR_SYSCALL || reason == SSL_ERROR_SSL ? 0 : -1;
      }
    }
    if (!WaitReadable()) return -1;
  }
}

BOOL OrvTlsStream::ReadAll(char *buffer, int length) {
  while (length > 0) {
    const int n = ReadSome(buffer, length);
    if (n <= 0) return FALSE;
    buffer += n;
    length -= n;
  }
  return TRUE;
}

BOOL OrvTlsStream::SendAll(const char *buffer, int length) {
  if (length < 0) return FALSE;
  std::lock_guard<std::mutex> hold(lock);
  if (shut) return FALSE;
  while (length > 0) {
    // The BIO's writes block until the lower stream took everything, so SSL_write only fails for good.
    const int n = SSL_write(ssl, buffer, length);
    if (n <= 0) {
      ERR_clear_error();
      return FALSE;
    }
    buffer += n;
    length -= n;
  }
  return TRUE;
}

BOOL OrvTlsStream::SetTimeout(ULONG milliseconds) {
  timeout = milliseconds;
  return lower->SetTimeout(milliseconds);
}

BOOL OrvTlsStream::Shutdown() {
  shut = true;
  return lower->Shutdown();
}

BOOL OrvTlsStream::Close() {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!shut) SSL_shutdown(ssl);
    shut = true;
  }
  return lower->Close();
}

std::string OrvTlsStream::Description() const {
  std::lock_guard<std::mutex> hold(lock);
  return std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
}

namespace orvtls {

bool MakeSelfSigned(const char *host, const char *certFile, const char *keyFile, int days, std::string &error) {
  EVP_PKEY *key = EVP_RSA_gen(2048);
  ::X509 *cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    serial[0] &= 0x7F;
    BIGNUM *bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * days);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(host), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // A dotted (or colon) address is an IP entry, anything else a DNS name.
    const bool address = strspn(host, "0123456789.") == strlen(host) || strchr(host, ':') != nullptr;
    const std::string alt = std::string(address ? "IP:" : "DNS:") + host;
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const char *const extensions[][2] = {{"subjectAltName", alt.c_str()},
                                         {"basicConstraints", "critical,CA:TRUE"},
                                         {"keyUsage", "critical,digitalSignature,keyEncipherment,keyCertSign"},
                                         {"extendedKeyUsage", "serverAuth"}};
    for (const auto &e : extensions) {
      X509_EXTENSION *ext = X509V3_EXT_conf(nullptr, &v3, e[0], e[1]);
      ok = ok && ext && X509_add_ext(cert, ext, -1) == 1;
      X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    if (!ok) error = LastError("cannot make the certificate");
  } else {
    error = LastError("cannot make the key");
  }
  if (ok) {
    // The key file is made owner-only before any secret goes into it.
    unlink(keyFile);
    int fd = open(keyFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
      if (fd >= 0) close(fd);
      error = std::string("cannot create ") + keyFile + ": " + strerror(errno);
      ok = false;
    } else {
      ok = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
      ok = fclose(out) == 0 && ok;
      if (!ok) error = std::string("cannot write ") + keyFile;
    }
  }
  if (ok) {
    FILE *out = fopen(certFile, "w");
    ok = out && PEM_write_X509(out, cert) == 1;
    if (out) ok = fclose(out) == 0 && ok;
    if (!ok) error = std::string("cannot write ") + certFile;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace orvtls
