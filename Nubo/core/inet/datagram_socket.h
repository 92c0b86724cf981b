#pragma once
// inet::DatagramSocket: the UDP socket registered with the datagram pump. A send that finds the
// system's send buffer full waits up to 100 ms for room.
//
// Threads: any thread may send while the pump's threads receive; each send is one datagram.
// On failure: Create and the send answer false with the cause in errno; a datagram is never sent
// in part.
#include "Nubo/core/inet/socket.h"

#include <netinet/in.h>

namespace inet
{
class DatagramSocket : public Socket
{
public:
    bool Create(const sockaddr_in6& addr, bool reuse = false);
    bool Create(const sockaddr_in& addr, bool reuse = false);
    // True when the whole datagram went out; drop_when_busy gives up at once on a full buffer.
    [[nodiscard]] bool __SendTo(const void* data, uint32_t len, const void* to, int to_len,
                                bool drop_when_busy = false);
};
} // namespace inet
