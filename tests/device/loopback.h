// Loopback sockets for the device tests: what the product never does itself
// (listen, accept) behind the same kind of seam, one file per platform. Addresses
// are always 127.0.0.1.
#pragma once

#include <cstdint>

#include "device/socket.h"

namespace pinwatch::test {

// A listening TCP socket on 127.0.0.1 with the given backlog and a port of the
// system's choosing (put into `*port`); kInvalidSocket on failure.
SocketHandle ListenOnLoopback(int backlog, std::uint16_t* port);

// Takes one connection off a listener that is readable; kInvalidSocket on failure.
SocketHandle AcceptConnection(SocketHandle listener);

// Makes the next close of the connected `socket` a reset instead of an orderly close.
void ResetOnClose(SocketHandle socket);

// A loopback port on which nothing listens (it was free a moment ago).
std::uint16_t UnusedLoopbackPort();
// Asks for the smallest send and receive buffers the system grants `socket`; a
// listener's connections take them from it, so shrink it before they come.
void ShrinkBuffers(SocketHandle socket);
// Waits up to `ms` for `socket` to turn readable (data, a close or a reset) without
// reading from it or changing how it reports its events; true when it did.
bool WaitUntilReadable(SocketHandle socket, int ms);
// Whether `socket` is still an open handle of this process.
bool SocketIsOpen(SocketHandle socket);

}  // namespace pinwatch::test
