// libFuzzer target: the server's handshake (version, security with the TLS type, challenge response,
// shared flag) and, when it passes, the messages that follow. The first byte chooses the server's
// settings; with bit 5 the target itself runs the 3.8 handshake up to anonymous TLS as a client would, and
// the input is what the client sends inside TLS.
#include <openssl/ssl.h>
#include <sys/time.h>

#include "fuzzserver.h"
#include "orvpasswd.h"

namespace {

bool Exact(int fd, void *buffer, size_t n, bool reading) {
  uint8_t *p = static_cast<uint8_t *>(buffer);
  while (n > 0) {
    const ssize_t k = reading ? recv(fd, p, n, 0) : send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Version 3.8, type 19, TLS version 0.2, the first anonymous subtype offered, the TLS handshake; then the
// input through TLS while whatever comes back is read and dropped.
void RunInsideTls(fuzzsrv::Server &server, const uint8_t *data, size_t size) {
  static SSL_CTX *ctx = [] {
    SSL_CTX *c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(c, 0);
    SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(c, "aNULL:!eNULL:@SECLEVEL=0");
    return c;
  }();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  if (server.AddClient(new OrvSocket(sv[0]), FALSE, TRUE) < 0) abort();
  const int fd = sv[1];
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  char version[12];
  uint8_t count = 0, types[255], tlsVersion[2], verdict = 0, k = 0, subtypes[4 * 255];
  const uint8_t pickType = 19, mine[2] = {0, 2};
  bool ok = Exact(fd, version, 12, true) && Exact(fd, const_cast<char *>("RFB 003.008\n"), 12, false) &&
            Exact(fd, &count, 1, true) && count > 0 && Exact(fd, types, count, true) &&
            memchr(types, 19, count) != nullptr && Exact(fd, const_cast<uint8_t *>(&pickType), 1, false) &&
            Exact(fd, tlsVersion, 2, true) && Exact(fd, const_cast<uint8_t *>(mine), 2, false) &&
            Exact(fd, &verdict, 1, true) && verdict == 0 && Exact(fd, &k, 1, true) && k > 0 &&
            Exact(fd, subtypes, 4u * k, true);
  uint8_t pick[4] = {0, 0, 1, 1};  // 257
  if (ok) {
    for (unsigned i = 0; i < k; ++i)
      if (subtypes[4 * i + 2] == 1 && (subtypes[4 * i + 3] == 1 || subtypes[4 * i + 3] == 2)) {
        memcpy(pick, &subtypes[4 * i], 4);
        break;
      }
    ok = Exact(fd, pick, 4, false) && Exact(fd, &verdict, 1, true) && verdict == 1;
  }
  SSL *ssl = ok ? SSL_new(ctx) : nullptr;
  if (ssl) {
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      size_t at = 0;
      while (at < size) {
        const int n = SSL_write(ssl, data + at, int(size - at));
        if (n <= 0) break;
        at += size_t(n);
      }
      shutdown(fd, SHUT_WR);
      uint8_t scratch[16384];
      while (SSL_read(ssl, scratch, sizeof(scratch)) > 0) {
      }
    }
    SSL_free(ssl);
  }
  close(fd);
  while (server.CountAuthClients() + server.CountUnauthClients() > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

static fuzzsrv::Server *server;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  server = fuzzsrv::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  if (mode & 1) {
    orvPasswd::FromText stored("fuzz");
    server->SetPassword(stored.Data());
  } else {
    server->SetPassword(orvPasswd::FromClear().Data());
  }
  server->SetAuthRequired((mode & 2) ? TRUE : FALSE);
  server->SetConnectPriority((mode >> 2) & 3);
  // Bit 4: announce 3.8 (the 3.7/3.8 type lists and results), else 3.3.
  server->SetRfbVersion((mode & 16) ? 8 : 3);
  // Bit 5: the session inside anonymous TLS (the target runs the handshake), bit 6: encryption required.
  server->SetRequireEncryption((mode & 64) ? TRUE : FALSE);
  if ((mode & 32) && (mode & 16))
    RunInsideTls(*server, data + 1, size - 1);
  else
    fuzzsrv::Run(*server, data + 1, size - 1);
  // Failed handshakes from the one address must not block the next inputs.
  server->BlacklistRemove("<unavailable>");
  return 0;
}
