// TCP/IP helpers of the OS/2 layer: the host's BSD sockets with the OS/2 stack's error numbering and
// its extra calls (sock_errno, psock_errno, soclose, so_cancel, sock_init).
// The error numbers are the stack's classic BSD values (SOCEWOULDBLOCK is 35); sock_errno() maps the
// host's errno of the calling thread onto them.
#ifndef OS2TCP_H
#define OS2TCP_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

// Exported by the layer (see OS2_API_BEGIN in os2def.h, which this header does without).
#pragma GCC visibility push(default)
#ifdef __cplusplus
extern "C" {
#endif

#define SOCBASEERR 0
#define SOCEPERM 1
#define SOCENOENT 2
#define SOCESRCH 3
#define SOCEINTR 4
#define SOCEIO 5
#define SOCENXIO 6
#define SOCE2BIG 7
#define SOCENOEXEC 8
#define SOCEBADF 9
#define SOCECHILD 10
#define SOCEDEADLK 11
#define SOCENOMEM 12
#define SOCEACCES 13
#define SOCEFAULT 14
#define SOCENOTBLK 15
#define SOCEBUSY 16
#define SOCEEXIST 17
#define SOCEXDEV 18
#define SOCENODEV 19
#define SOCENOTDIR 20
#define SOCEISDIR 21
#define SOCEINVAL 22
#define SOCENFILE 23
#define SOCEMFILE 24
#define SOCENOTTY 25
#define SOCETXTBSY 26
#define SOCEFBIG 27
#define SOCENOSPC 28
#define SOCESPIPE 29
#define SOCEROFS 30
#define SOCEMLINK 31
#define SOCEPIPE 32
#define SOCEDOM 33
#define SOCERANGE 34
#define SOCEWOULDBLOCK 35
#define SOCEAGAIN SOCEWOULDBLOCK
#define SOCEINPROGRESS 36
#define SOCEALREADY 37
#define SOCENOTSOCK 38
#define SOCEDESTADDRREQ 39
#define SOCEMSGSIZE 40
#define SOCEPROTOTYPE 41
#define SOCENOPROTOOPT 42
#define SOCEPROTONOSUPPORT 43
#define SOCESOCKTNOSUPPORT 44
#define SOCEOPNOTSUPP 45
#define SOCEPFNOSUPPORT 46
#define SOCEAFNOSUPPORT 47
#define SOCEADDRINUSE 48
#define SOCEADDRNOTAVAIL 49
#define SOCENETDOWN 50
#define SOCENETUNREACH 51
#define SOCENETRESET 52
#define SOCECONNABORTED 53
#define SOCECONNRESET 54
#define SOCENOBUFS 55
#define SOCEISCONN 56
#define SOCENOTCONN 57
#define SOCESHUTDOWN 58
#define SOCETOOMANYREFS 59
#define SOCETIMEDOUT 60
#define SOCECONNREFUSED 61
#define SOCELOOP 62
#define SOCENAMETOOLONG 63
#define SOCEHOSTDOWN 64
#define SOCEHOSTUNREACH 65
#define SOCENOTEMPTY 66
#define SOCEOS2ERR 100

// Initialises the stack for the process; always succeeds here (0).
int sock_init(void);
// The last socket error of the calling thread in the stack's numbering (0 when none).
int sock_errno(void);
// Maps one host errno value onto the stack's numbering.
int sock_errno_from(int host_errno);
// Writes "<text>: <error text>" for the last socket error to standard error.
void psock_errno(const char *text);
// Closes a socket.
int soclose(int s);
// Cancels every blocking call pending on the socket (accept, connect, recv, send) without closing it:
// those calls return with an error (or end of data) at once. Later calls on the socket fail as well.
int so_cancel(int s);

#ifdef __cplusplus
}
#endif
#pragma GCC visibility pop

#endif
