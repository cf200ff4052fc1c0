// The silent name server's reply, the same on every platform.
#include "support/silent_name_server.h"

namespace pinwatch::test {

std::set<unsigned> SilentNameServer::Answer() {
  std::set<unsigned> ids;
  unsigned char query[512];
  for (;;) {
    const std::size_t got = Receive(query, sizeof query);
    if (got < 12) {
      return ids;
    }
    ids.insert(static_cast<unsigned>(query[0]) << 8 | query[1]);
    query[2] = static_cast<unsigned char>(query[2] | 0x80);  // a response
    query[3] = static_cast<unsigned char>(0x80 | 3);         // recursion available, NXDOMAIN
    SendBack(query, got);
  }
}

}  // namespace pinwatch::test
