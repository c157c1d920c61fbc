#include "orvwebserve.h"

#include <os2.h>

#include <cstdio>
#include <cstring>

#include "orvlog.h"
#include "orvwebfiles.h"

namespace {

const char kMoved[] =
    "HTTP/1.0 301 Moved Permanently\r\n"
    "Location: /web/\r\n"
    "Content-Length: 0\r\n\r\n";

const orvWebFile *Lookup(const char *path) {
  if (strcmp(path, "/web/") == 0) path = "/web/index.html";
  for (int i = 0; i < orvWebFileCount; ++i)
    if (strcmp(path, orvWebFiles[i].path) == 0) return &orvWebFiles[i];
  return nullptr;
}

}  // namespace

bool orvIsWebPath(const char *path) { return strcmp(path, "/web") == 0 || strncmp(path, "/web/", 5) == 0; }

bool orvSendWebFile(OrvSocket *socket, const char *path) {
  if (strcmp(path, "/web") == 0) {
    socket->SendAll(kMoved, static_cast<int>(strlen(kMoved)));
    return true;
  }
  const orvWebFile *file = Lookup(path);
  if (file == nullptr) return false;
  PVOID data = nullptr;
  ULONG size = 0;
  if (DosGetResource(0, file->type, file->id, &data) != 0 || data == nullptr) return false;
  if (DosQueryResourceSize(0, file->type, file->id, &size) != 0 || size < file->bytes) {
    orvlog.Print(0, "orvhttpconnect : resource %lu is smaller than its file\n",
                 static_cast<unsigned long>(file->id));
    DosFreeResource(data);
    return false;
  }
  char header[256];
  int n = snprintf(header, sizeof(header),
                   "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %lu\r\nCache-Control: no-cache\r\n\r\n",
                   file->contentType, static_cast<unsigned long>(file->bytes));
  orvlog.Print(9, "orvhttpconnect : sending file...\n");
  if (socket->SendAll(header, n) && socket->SendAll(static_cast<const char *>(data), static_cast<int>(file->bytes)))
    orvlog.Print(9, "orvhttpconnect : file successfully sent\n");
  DosFreeResource(data);
  return true;
}
