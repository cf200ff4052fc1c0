// The socket seam: the few stream-socket operations the device link needs, over
// Winsock 2.2 (socket_win.cpp) or BSD sockets (socket_posix.cpp). Nothing outside
// these two files and the name lookups (name_lookup_*.cpp) sees an OS socket type or
// an OS error number source.
//
// Contract: every call returns at once or by the deadline it is given (names are
// looked up apart from this seam, in name_lookup.h); none of them blocks once a
// socket has been through StartConnect (which puts it into non-blocking mode).
// Errors come back as values: the socket library's own numeric codes (WSA codes on
// Windows, errno values natively). The functions are safe to call from any thread;
// a given socket is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/deadline.h"
#include "device/stop_signal.h"

namespace pinwatch {

// A socket as the platform knows it: SOCKET on Windows, a file descriptor natively.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Starts the socket library (Winsock 2.2). Returns 0, or the library's error code;
// only a successful start may be matched by SocketLibraryStop. Natively always 0.
int SocketLibraryStart();
void SocketLibraryStop();

// The code of the last failed socket call on this thread.
int SocketLastError();
// The code the platform uses for a timed-out connection (WSAETIMEDOUT, ETIMEDOUT).
int SocketTimeoutError();
// The code for a name lookup that ran out of time (WSATRY_AGAIN; natively EAI_AGAIN
// made positive, as the lookups report it).
int ResolveTimeoutError();

// A resolved address, ready for StartConnect. Plain data, no heap.
struct SocketAddress {
  int family = 0;
  int length = 0;
  alignas(8) unsigned char bytes[128] = {};
};

// Reads `host` as a dotted IPv4 address, without asking the resolver, and puts the
// low 16 bits of `port` into the result. False when `host` is no such address.
bool ParseIpv4Address(const char* host, int port, SocketAddress* address);

// Opens a TCP stream socket of `family`; kInvalidSocket on failure.
SocketHandle OpenStreamSocket(int family);

enum class ConnectStart { kConnected, kInProgress, kFailed };

// Switches the socket to non-blocking mode and starts connecting. On kFailed,
// `*error` holds the code. On kInProgress, wait for kWritable and then read
// PendingSocketError. Written once (socket.cpp) over the three platform steps below.
ConnectStart StartConnect(SocketHandle socket, const SocketAddress& address, int* error);

// The platform steps of StartConnect. Puts the socket into non-blocking mode: 0, or
// the error code.
int SetSocketNonBlocking(SocketHandle socket);
// One connect call: 0 when connected at once, or the error code.
int SocketConnect(SocketHandle socket, const SocketAddress& address);
// Whether a connect's error code says that the connect goes on without the caller
// (EINPROGRESS; WSAEWOULDBLOCK on Windows).
bool ConnectGoesOn(int code);

enum class SocketWait { kReadable, kWritable };
enum class WaitResult { kReady, kTimedOut, kStopped, kFailed };

// Waits until the socket is readable (data, end of stream or an error to collect)
// or writable (a finished connect, successful or not, counts), until `deadline`
// passes, or until `stop` (if given) is requested: one wait of the system on both,
// which wakes at once for either. Readiness is looked for at least once, also with
// a deadline already past; a stop already requested wins over everything.
WaitResult WaitSocket(SocketHandle socket, SocketWait which, Deadline deadline,
                      const StopSignal* stop = nullptr);

// How a bounded step of a poll ended, one that waits on the socket seam: resolving
// the address (ResolveUntil, name_lookup.h), connecting.
enum class StepEnd { kDone, kFailed, kStopped };

// The error a non-blocking connect ended with: 0 when it succeeded.
int PendingSocketError(SocketHandle socket);

// A Send/Receive result for a call that would have blocked.
inline constexpr std::ptrdiff_t kSocketWouldBlock = -2;

// One send call: the count sent, kSocketWouldBlock, or -1 on error. Never raises a
// signal for a peer that has gone away.
std::ptrdiff_t SocketSend(SocketHandle socket, const char* data, std::size_t length);
// One receive call: the count received, 0 at the end of the stream,
// kSocketWouldBlock, or -1 on error. A reset that follows data may show as the end
// of the stream (so under Wine): PeerResetConnection tells the two apart.
std::ptrdiff_t SocketReceive(SocketHandle socket, char* buffer, std::size_t capacity);

// Whether the peer has reset the connection, asked once the stream has ended
// (SocketReceive gave 0 or -1): true for a reset, false for an orderly close. It
// sends nothing to the peer. Costs a few system calls: ask only when it matters.
bool PeerResetConnection(SocketHandle socket);

// Shuts down both directions; failures are of no interest to anyone.
void SocketShutdown(SocketHandle socket);
void SocketClose(SocketHandle socket);

}  // namespace pinwatch
