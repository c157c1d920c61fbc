// An orvServer listening on a free loopback port. A port that was free when picked may be taken by
// another test program before the server binds it, so a few picks are tried.
#ifndef TESTS_COMMON_SERVERPORT_H
#define TESTS_COMMON_SERVERPORT_H

#include "common/loopback.h"
#include "orvserver.h"

namespace orvtest {

// Makes the server listen on a fixed port of the system's choosing; the port, or 0 when none could be
// had.
inline int ListenOnFreePort(orvServer &server) {
  server.SetAutoPortSelect(FALSE);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreePort();
    if (port == 0) continue;
    server.SetPort(port);
    if (server.SetListening(TRUE)) return port;
  }
  return 0;
}

}  // namespace orvtest

#endif
