#include "orvhttpconnect.h"

#include <os2.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvappletfiles.h"
#include "orvlog.h"
#include "orvnethost.h"
#include "orvwebserve.h"
#include "orvsockstream.h"
#include "orvwebsocket.h"

namespace {

const char kSuccessHeader[] = "HTTP/1.0 200 OK\r\n\r\n";
const char kMainPage[] =
    "<HTML><TITLE>ORVEX desktop [%.256s]</TITLE>\n"
    "<APPLET CODE=glimraer.class ARCHIVE=glimraer.jar WIDTH=%d HEIGHT=%d>\n"
    "<param name=PORT value=%d></APPLET></HTML>\n";
const char kNotListeningPage[] =
    "<HTML><TITLE>ORVEX desktop</TITLE>\n"
    "<BODY>The requested desktop is not configured to accept incoming connections.</BODY>\n"
    "</HTML>\n";
const char kNotFound[] =
    "HTTP/1.0 404 Not found\r\n\r\n"
    "<HEAD><TITLE>File Not Found</TITLE></HEAD>\n"
    "<BODY><H1>The requested file could not be found</H1></BODY>\n";

BOOL SendText(OrvSocket *socket, const char *text) { return socket->SendAll(text, static_cast<int>(strlen(text))); }

}  // namespace

orvHTTPConnectThread::orvHTTPConnectThread()
    : shutdown(0), server(nullptr), sock(nullptr), currentTimeout(kTimeoutMillis) {}

orvHTTPConnectThread::~orvHTTPConnectThread() {}

void orvHTTPConnectThread::run(void *) {}

BOOL orvHTTPConnectThread::Init(OrvSocket *socket, orvNetHost *srv) {
  shutdown = 0;
  sock = socket;
  server = srv;
  start_undetached();
  return TRUE;
}

void *orvHTTPConnectThread::run_undetached(void *) {
  orvlog.Print(9, "orvhttpconnect : started HTTP server thread\n");
  while (!shutdown) {
    OrvSocket *client = sock->Accept();
    if (client == nullptr) break;
    orvlog.Print(1, "orvhttpconnect : HTTP client connected\n");
    {
      // Stop either sees this connection or has already asked the thread to end.
      std::lock_guard<std::mutex> guard(servingLock);
      if (shutdown) {
        client->Close();
        delete client;
        break;
      }
      serving = client;
    }
    client->SetTimeout(kTimeoutMillis);
    const BOOL handedOver = ServeRequest(client);
    {
      std::lock_guard<std::mutex> guard(servingLock);
      serving = nullptr;
    }
    if (handedOver) continue;
    client->Shutdown();
    client->Close();
    delete client;
  }
  orvlog.Print(9, "orvhttpconnect : quitting HTTP server thread\n");
  return nullptr;
}

void orvHTTPConnectThread::Stop() {
  std::lock_guard<std::mutex> guard(servingLock);
  shutdown = 1;
  // Shut down only: the serving thread still reads the descriptor and closes it itself.
  if (serving != nullptr) serving->Shutdown();
}

void orvHTTPConnectThread::StartRequestClock() {
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMillis);
  currentTimeout = kTimeoutMillis;
}

BOOL orvHTTPConnectThread::ReadRequestByte(OrvSocket *socket, char *byte) {
  // Each read has the socket's time-out; the whole request has one deadline as well, so that a peer
  // sending a byte now and then cannot hold the only HTTP thread.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() > 0) {
    ULONG millis = static_cast<ULONG>(left.count());
    if (millis < currentTimeout) {
      socket->SetTimeout(millis);
      currentTimeout = millis;
    }
    if (socket->ReadAll(byte, 1)) return TRUE;
    if (std::chrono::steady_clock::now() < deadline) return FALSE;
  }
  orvlog.Print(4, "orvhttpconnect : request not complete in time\n");
  return FALSE;
}

char *orvHTTPConnectThread::ReadLine(OrvSocket *socket, char terminator, int maximum) {
  if (maximum < 1) return nullptr;
  char *line = static_cast<char *>(malloc(static_cast<size_t>(maximum) + 1));
  if (line == nullptr) return nullptr;
  int stored = 0;
  while (stored < maximum - 1) {
    char c;
    if (!ReadRequestByte(socket, &c)) {
      free(line);
      return nullptr;
    }
    if (c == terminator) break;
    line[stored++] = c;
  }
  line[stored] = '\0';
  return line;
}

BOOL orvHTTPConnectThread::ServeRequest(OrvSocket *socket) {
  StartRequestClock();
  char *line = ReadLine(socket, '\n', kMaxRequestLine);
  if (line == nullptr) return FALSE;
  // The request head as read, for the WebSocket handshake: the request line, then the header lines.
  std::string head(line);
  head += '\n';
  char fileName[1024];
  int parsed = sscanf(line, "GET %1023s ", fileName);
  free(line);

  // Read the headers up to the empty line; LF LF ends them as well as CR LF CR LF.
  int lineStart = 1;
  for (int count = 0;; ++count) {
    if (count >= kMaxHeaderBytes) {
      orvlog.Print(4, "orvhttpconnect : request headers too long\n");
      return FALSE;
    }
    char c;
    if (!ReadRequestByte(socket, &c)) return FALSE;
    if (c == '\n') {
      if (lineStart) break;
      lineStart = 1;
    } else if (static_cast<unsigned char>(c) > 0x1f) {
      lineStart = 0;
    }
    head += c;
  }
  socket->SetTimeout(kTimeoutMillis);
  orvlog.Print(9, "orvhttpconnect : parameters read\n");

  if (server->WebSocketsEnabled()) {
    switch (orvws::ParseHandshake(head.data(), head.size(), nullptr)) {
      case orvws::Upgrade::kValid:
        return Upgrade(socket, head.data(), head.size());
      case orvws::Upgrade::kMalformed:
        orvlog.Print(1, "orvhttpconnect : malformed WebSocket handshake\n");
        SendText(socket, orvws::kBadRequest);
        return FALSE;
      case orvws::Upgrade::kNone:
        break;
    }
  }
  if (parsed != 1) return FALSE;
  orvlog.Print(1, "orvhttpconnect : file %s requested\n", fileName);

  if (fileName[0] != '/') {
    orvlog.Print(0, "orvhttpconnect : filename didn't begin with '/'\n");
    SendText(socket, kNotFound);
    return FALSE;
  }
  if (strcmp(fileName, "/") == 0) {
    SendMainPage(socket);
    return FALSE;
  }
  if (orvIsWebPath(fileName)) {
    if (!orvSendWebFile(socket, fileName)) SendText(socket, kNotFound);
    return FALSE;
  }
  const orvAppletFile *file = nullptr;
  for (int i = 0; i < orvAppletFileCount; ++i) {
    if (strcmp(fileName, orvAppletFiles[i].path) == 0) {
      file = &orvAppletFiles[i];
      break;
    }
  }
  if (file == nullptr) {
    SendText(socket, kNotFound);
    return FALSE;
  }
  orvlog.Print(9, "orvhttpconnect : requested file recognised\n");
  PVOID data = nullptr;
  if (DosGetResource(0, file->type, file->id, &data) != 0 || data == nullptr) return FALSE;
  // Never send more than the resource holds, whatever the table says.
  ULONG size = 0;
  if (DosQueryResourceSize(0, file->type, file->id, &size) != 0 || size < file->bytes) {
    orvlog.Print(0, "orvhttpconnect : resource %lu is smaller than its file\n", (unsigned long)file->id);
    DosFreeResource(data);
    return FALSE;
  }
  orvlog.Print(9, "orvhttpconnect : sending file...\n");
  if (SendText(socket, kSuccessHeader) &&
      socket->SendAll(static_cast<const char *>(data), static_cast<int>(file->bytes)))
    orvlog.Print(9, "orvhttpconnect : file successfully sent\n");
  DosFreeResource(data);
  return FALSE;
}

BOOL orvHTTPConnectThread::Upgrade(OrvSocket *socket, const char *head, size_t length) {
  orvws::Handshake handshake;
  orvws::ParseHandshake(head, length, &handshake);
  if ((handshake.path != "/" && handshake.path != "/websocket") || !server->IsListening()) {
    SendText(socket, kNotFound);
    return FALSE;
  }
  const std::string answer = orvws::SwitchingProtocols(handshake);
  if (!socket->SendAll(answer.data(), static_cast<int>(answer.size()))) return FALSE;
  orvlog.Print(1, "orvhttpconnect : WebSocket connection from %s\n", socket->GetPeerName());
  {
    // From here the connection is the client's: Stop must no longer reach it through this thread.
    std::lock_guard<std::mutex> guard(servingLock);
    serving = nullptr;
  }
  // A client of its own thread, admitted like one from the RFB listener; the server owns the stream and
  // the socket beneath it from now on, also when it refuses them.
  server->AddClient(new OrvWebSocketStream(new OrvSocketStream(socket)), FALSE, FALSE);
  return TRUE;
}

void orvHTTPConnectThread::SendMainPage(OrvSocket *socket) {
  orvlog.Print(1, "orvhttpconnect : sending main page\n");
  if (!SendText(socket, kSuccessHeader)) return;
  char page[600];
  if (server->IsListening()) {
    int width = 0, height = 0, depth = 0;
    server->GetScreenInfo(width, height, depth);
    char name[128];
    if (GetHostName(name, sizeof(name))) {
      for (char *p = name; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    } else {
      strcpy(name, "TALIN");
    }
    snprintf(page, sizeof(page), kMainPage, name, width, height + 32, static_cast<int>(server->GetPort()));
  } else {
    snprintf(page, sizeof(page), "%s", kNotListeningPage);
  }
  if (SendText(socket, page)) orvlog.Print(9, "orvhttpconnect : sent page\n");
}

orvHTTPConnect::orvHTTPConnect() : port(0), threads{}, error(0) {}

orvHTTPConnect::~orvHTTPConnect() {
  socks.Shutdown();
  for (int i = 0; i < OrvListenSockets::kMax; ++i) {
    if (threads[i] == nullptr) continue;
    threads[i]->Stop();
    // A throw-away connection to the thread's own socket wakes it should its accept still be waiting.
    const char *own = socks.At(i)->GetSockName();
    const bool v6 = strchr(own, ':') != nullptr;
    OrvSocket wake;
    if (wake.Create(v6 ? AF_INET6 : AF_INET)) wake.Connect(v6 ? "::1" : "127.0.0.1", port);
    wake.Close();
    threads[i]->join(nullptr);
    threads[i] = nullptr;
  }
  socks.Close();
}

BOOL orvHTTPConnect::Init(orvNetHost *server, int portNumber) {
  port = portNumber;
  error = 0;
  if (!socks.Open(port, server->LoopbackOnly())) {
    error = socks.Error();
    return FALSE;
  }
  for (int i = 0; i < socks.Count(); ++i) {
    threads[i] = new orvHTTPConnectThread;
    threads[i]->Init(socks.At(i), server);
  }
  return TRUE;
}
