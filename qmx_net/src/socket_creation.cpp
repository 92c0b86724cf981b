/*
 * Binds a socket by walking upward from the requested port until a bind succeeds, then applies the
 * receive buffer size and reports the real port. The address is a private copy, so only `port` and
 * the socket carry results back to the caller.
 */
#include "qmx_net/src/socket_creation.h"

#include "Nubo/core/inet/tos_ip.h"
#include "qmx_net/src/net_log.h"

#include <cerrno>

namespace jxq
{
namespace _details
{
namespace
{
template <typename SADDR> const char* FamilyWord()
{
    // The two families are told apart by the size of their address structures.
    return sizeof(SADDR) == sizeof(sockaddr_in) ? "ipv4" : "ipv6";
}
} // namespace

template <typename SADDR>
bool CreateSocket(inet::InetAddrT<SADDR> addr, TransportSocket& socket, uint32_t& port,
                  int receive_buffer_size)
{
    constexpr uint32_t PORT_MAX = 65535;
    const uint32_t first = port;
    bool bound = false;
    // From 65500 this tries 36 ports, up to 65535; a first port above 65535 skips the loop, so the
    // call fails with `port` unchanged.
    for(uint32_t i = 0; i < PORT_SEARCH && first + i <= PORT_MAX && !bound; i++)
    {
        port = first + i;
        addr.SetPort(uint16_t(port));
        bound = socket.Bind(addr);
        if(!bound)
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE, rt::String_Ref("[NET]: Primary I/O Socket (") +
                                                           FamilyWord<SADDR>() + ") creation failed (" +
                                                           errno + ") on " + rt::tos::ip(addr));
    }
    if(!bound)
    {
        socket.Close();
        return false;
    }
    if(receive_buffer_size)
        socket.SetReceiveBufferSize(receive_buffer_size);
    // Needed for a request of port 0, where the number bound is known only to the socket; the log
    // lines below then show the real one.
    port = socket.GetBoundPort();
    addr.SetPort(uint16_t(port));
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE, rt::String_Ref("[NET]: Primary I/O Socket (") +
                                                   FamilyWord<SADDR>() + ") created on " + rt::tos::ip(addr));
    if(receive_buffer_size)
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE,
                rt::String_Ref("[NET]: Primary I/O Socket ") + rt::tos::ip(addr) + " (" +
                    FamilyWord<SADDR>() + ") receive buffer size set to " + receive_buffer_size + " bytes");
    return true;
}

// The template's body is visible only here, and the header declares these two forms extern, so
// callers link against these instantiations.
template bool CreateSocket<sockaddr_in>(inet::InetAddrT<sockaddr_in>, TransportSocket&, uint32_t&, int);
template bool CreateSocket<sockaddr_in6>(inet::InetAddrT<sockaddr_in6>, TransportSocket&, uint32_t&, int);
} // namespace _details
} // namespace jxq
