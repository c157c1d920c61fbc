// libFuzzer target: the server's handshake (version, security, challenge response, shared flag) and,
// when it passes, the messages that follow. The first byte chooses the server's settings.
#include "fuzzserver.h"
#include "orvpasswd.h"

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
  fuzzsrv::Run(*server, data + 1, size - 1);
  // Failed handshakes from the one address must not block the next inputs.
  server->BlacklistRemove("<unavailable>");
  return 0;
}
