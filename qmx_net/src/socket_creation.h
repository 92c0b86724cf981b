#pragma once
// The port search of the core's sockets: the socket is bound to the address at the first port
// given or, when that is taken, at one of the 99 after it (ports above 65535 are not tried). With
// a first port of 0 the transport picks one. Each failed bind is logged with the system's error
// code; on success the bound port is read back into `port`.
//
// Threads: the socket's owner's.
// On failure: false, the socket closed and `port` at the last port tried.
#include "Nubo/core/inet/inet_addr.h"
#include "qmx_net/src/seam/datagram_transport.h"

namespace jxq
{
namespace _details
{
constexpr uint32_t PORT_SEARCH = 100; // ports tried from the one asked for

template <typename SADDR>
bool CreateSocket(inet::InetAddrT<SADDR> addr, TransportSocket& socket, uint32_t& port,
                  int receive_buffer_size);

extern template bool CreateSocket<sockaddr_in>(inet::InetAddrT<sockaddr_in>, TransportSocket&, uint32_t&,
                                               int);
extern template bool CreateSocket<sockaddr_in6>(inet::InetAddrT<sockaddr_in6>, TransportSocket&, uint32_t&,
                                                int);
} // namespace _details
} // namespace jxq
