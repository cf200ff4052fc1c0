// The portable half of the socket seam: the steps the platforms share, over the
// platform calls of socket_posix.cpp and socket_win.cpp.
#include "device/socket.h"

namespace pinwatch {

ConnectStart StartConnect(SocketHandle socket, const SocketAddress& address, int* error) {
  int code = SetSocketNonBlocking(socket);
  if (code == 0) {
    code = SocketConnect(socket, address);
    if (code == 0) {
      return ConnectStart::kConnected;
    }
    if (ConnectGoesOn(code)) {
      return ConnectStart::kInProgress;
    }
  }
  *error = code;
  return ConnectStart::kFailed;
}

}  // namespace pinwatch
