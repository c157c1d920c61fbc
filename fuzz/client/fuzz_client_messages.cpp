// libFuzzer target: the client-message loop after a complete handshake without authentication.
#include <vector>

#include "fuzzserver.h"
#include "orvpasswd.h"

static fuzzsrv::Server *server;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  server = fuzzsrv::Start();
  server->SetPassword(orvPasswd::FromClear().Data());
  server->SetAuthRequired(FALSE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char prefix[] = "RFB 003.003\n\x01";
  std::vector<uint8_t> input(prefix, prefix + 13);
  input.insert(input.end(), data, data + size);
  fuzzsrv::Run(*server, input.data(), input.size());
  return 0;
}
