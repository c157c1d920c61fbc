#include "orvsockstream.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <limits.h>

#include <cerrno>
#include <vector>

#include "orvlog.h"
#include "orvsocket.h"

namespace {
// The largest piece one send call carries, as with OrvSocket::Send.
const size_t kMaxSend = 32767;
// Bytes one gather system call carries at most: a time-out then still ends a stalled write in
// reasonable steps, and one call never sits on a huge region of memory.
const size_t kMaxGatherSend = 1u << 20;
}  // namespace

OrvSocketStream::OrvSocketStream(OrvSocket *socket) : sock(socket) {}

OrvSocketStream::~OrvSocketStream() { delete sock; }

BOOL OrvSocketStream::ReadAll(char *buffer, int length) { return sock->ReadAll(buffer, length); }

int OrvSocketStream::ReadSome(char *buffer, int length) {
  if (length <= 0) return -1;
  for (;;) {
    ssize_t n = recv(sock->Descriptor(), buffer, static_cast<size_t>(length), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      orvlog.Print(4, "orvsocket : zero bytes read\n");
      return 0;
    }
    if (errno == EINTR) continue;
    orvlog.Print(4, "orvsocket : socket error %d\n", errno);
    return -1;
  }
}

BOOL OrvSocketStream::SendAll(const char *buffer, int length) { return sock->SendAll(buffer, length); }

BOOL OrvSocketStream::SendAll2(const char *first, int firstLength, const char *second, int secondLength) {
  if (firstLength < 0 || secondLength < 0) return FALSE;
  iovec parts[2] = {{const_cast<char *>(first), static_cast<size_t>(firstLength)},
                    {const_cast<char *>(second), static_cast<size_t>(secondLength)}};
  int index = parts[0].iov_len == 0 ? 1 : 0;
  while (index < 2) {
    // One call carries at most kMaxSend bytes, header and payload together.
    iovec piece[2];
    int count = 0;
    size_t room = kMaxSend;
    for (int i = index; i < 2 && room > 0; ++i) {
      if (parts[i].iov_len == 0) continue;
      size_t n = parts[i].iov_len < room ? parts[i].iov_len : room;
      piece[count++] = {parts[i].iov_base, n};
      room -= n;
    }
    if (count == 0) break;
    msghdr msg = {};
    msg.msg_iov = piece;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(sock->Descriptor(), &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FALSE;
    size_t done = static_cast<size_t>(n);
    while (index < 2 && done >= parts[index].iov_len) {
      done -= parts[index].iov_len;
      parts[index].iov_len = 0;
      ++index;
    }
    if (index < 2) {
      parts[index].iov_base = static_cast<char *>(parts[index].iov_base) + done;
      parts[index].iov_len -= done;
    }
  }
  return TRUE;
}

BOOL OrvSocketStream::SendGather(const OrvPiece *pieces, int count) {
  if (count < 0) return FALSE;
  int index = 0;
  size_t offset = 0;  // bytes of pieces[index] already sent
  iovec batch[IOV_MAX < 1024 ? IOV_MAX : 1024];
  const int room = static_cast<int>(sizeof(batch) / sizeof(batch[0]));
  for (;;) {
    while (index < count && offset == pieces[index].length) {
      ++index;
      offset = 0;
    }
    if (index == count) return TRUE;
    int used = 0;
    size_t bytes = 0;
    for (int i = index; i < count && used < room && bytes < kMaxGatherSend; ++i) {
      const size_t skip = i == index ? offset : 0;
      size_t n = pieces[i].length - skip;
      if (n == 0) continue;
      if (n > kMaxGatherSend - bytes) n = kMaxGatherSend - bytes;
      batch[used++] = {const_cast<char *>(pieces[i].data + skip), n};
      bytes += n;
    }
    msghdr msg = {};
    msg.msg_iov = batch;
    msg.msg_iovlen = static_cast<size_t>(used);
    const ssize_t n = sendmsg(sock->Descriptor(), &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FALSE;
    size_t done = static_cast<size_t>(n);
    while (done > 0) {
      const size_t left = pieces[index].length - offset;
      if (done < left) {
        offset += done;
        break;
      }
      done -= left;
      ++index;
      offset = 0;
    }
  }
}

BOOL OrvSocketStream::SetTimeout(ULONG milliseconds) { return sock->SetTimeout(milliseconds); }

BOOL OrvSocketStream::Shutdown() { return sock->Shutdown(); }

BOOL OrvSocketStream::Close() { return sock->Close(); }

const char *OrvSocketStream::GetPeerName() { return sock->GetPeerName(); }

const char *OrvSocketStream::GetSockName() { return sock->GetSockName(); }

int OrvSocketStream::Descriptor() { return sock->Descriptor(); }
