#pragma once
// The plain sender the core's sends are measured against: a socket on the any-address, as the
// core's are, and, when watched, one that a bare pump watches, as the core's pump watches its
// own (the kernel's wake-up of the watch costs every send on such a socket).
#include "Nubo/core/inet/datagram_pump.h"
#include "qmx_net/src/netsvc_core.h"

namespace send_bench
{
struct IdleSocket : inet::DatagramSocket
{
    void OnRecv(inet::Datagram*) {}
};

struct SendingSocket
{
    IdleSocket socket;
    inet::DatagramPump<IdleSocket> pump;

    // False when the socket does not open or, watched, its pump does not start.
    [[nodiscard]] bool Open(bool watched)
    {
        if(!socket.Create(inet::InetAddr()))
            return false;
        return !watched || (pump.Init(jxq::NetworkServiceCore::DATAGRAM_MAX, 1) && pump.AddObject(&socket));
    }
    int Handle() const { return socket.GetHandle(); }
};
} // namespace send_bench
