#pragma once
// jxq::_details::_SocketSend: one datagram through the core's socket of the destination's family,
// as the send flags say: plain; masked only (0x200); or plain, then masked (0x400). The masked form
// is built in place in the 6 bytes in front of the data, address-keyed when the node's own
// external endpoint of that family qualifies (IPv4: address and port non-zero; IPv6: port
// non-zero and address not all zero), else length-keyed; the data is left masked. `to` is the
// destination as a socket address, `destination` the same as the caller named it. A plain send may
// be held by the sending thread's batch (held_sends.h), which a socket's core gathers; any other
// sends what the batch holds first. Its two forms: UdpSocket with inet::InetAddr and jxq::IPv4,
// and with inet::InetAddrT<sockaddr_in6> and jxq::IPv6.
//
// Threads: any thread, several at once; the sockets are shared and lock nothing.
// On failure: false when nothing went: the system's send failed, or the held batch could not be
// sent; a plain-then-masked send is true when either went.
#include "qmx_net/src/net_address.h"

#include <cstdint>

namespace jxq::_details
{
template <typename SOCKET, typename SADDR, typename OWN>
bool _SocketSend(SOCKET& socket, void* bytes, uint32_t length, const SADDR& to,
                 const NetworkAddress& destination, const OWN& own, uint32_t flags);
} // namespace jxq::_details
