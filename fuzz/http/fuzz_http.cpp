// Fuzzes the HTTP server's request reader: each input is what a browser sends on one connection.
// The request is served over a socket pair, the answer drained by a second thread.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <thread>

#include "orvhttpconnect.h"
#include "orvsocket.h"
#include "testnethost.h"

namespace {

// Serves requests on the calling thread; the thread object itself is never started.
class RequestReader : public orvHTTPConnectThread {
public:
  explicit RequestReader(orvNetHost *s) { server = s; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TestNetHost *fakeServer = new TestNetHost;
  static RequestReader *reader = new RequestReader(fakeServer);
  if (size > 64 * 1024) return 0;
  fakeServer->listening = size % 2 ? TRUE : FALSE;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::thread browser([&] {
    size_t done = 0;
    while (done < size) {
      ssize_t n = send(fds[1], data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    char sink[4096];
    while (recv(fds[1], sink, sizeof(sink), 0) > 0) {
    }
  });
  {
    // An upgraded connection goes to the server, which owns the socket from then on.
    OrvSocket *sock = new OrvSocket(fds[0]);
    sock->SetTimeout(2000);
    if (reader->ServeRequest(sock)) {
      fakeServer->WaitForClient(std::chrono::milliseconds(0));
    } else {
      sock->Shutdown();
      delete sock;
    }
  }
  browser.join();
  close(fds[1]);
  return 0;
}
