/*
 * Writes addresses and identifiers as text into the buffer that _Format supplies. The small
 * writers each return the number of characters they put down, so an endpoint is built by writing
 * the port at the offset where the address ended.
 */
#include "qmx_net/src/address_text.h"

#include <arpa/inet.h>
#include <cstring>

namespace jxq
{
namespace
{
// The address is taken as it lies in memory, without a byte swap; a failed conversion counts as 0
// characters.
int WriteIPv4(char* out, uint32_t address)
{
    return inet_ntop(AF_INET, &address, out, INET_ADDRSTRLEN) ? int(std::strlen(out)) : 0;
}

int WriteIPv6(char* out, const uint8_t* address)
{
    out[0] = '[';
    // For ::1 n is 3, so "]" replaces the terminator at index 4 and the length is 5. On failure n
    // is 0 and "[]" remains.
    int n = inet_ntop(AF_INET6, address, out + 1, INET6_ADDRSTRLEN) ? int(std::strlen(out + 1)) : 0;
    out[n + 1] = ']';
    return n + 2;
}

int WritePort(char* out, uint16_t port_network_order)
{
    out[0] = ':';
    return 1 + rt::_details::string_ops::itoa(int(ntohs(port_network_order)), out + 1);
}
} // namespace

tos::tos(const IPv4& endpoint)
{
    _Format(
        [&](char* b)
        {
            int n = WriteIPv4(b, endpoint.IP);
            return n + WritePort(b + n, endpoint.Port);
        });
}

tos::tos(uint32_t ipv4_address)
{
    _Format([&](char* b) { return WriteIPv4(b, ipv4_address); });
}

tos::tos(const uint8_t (&ipv6_address)[16])
{
    _Format([&](char* b) { return WriteIPv6(b, ipv6_address); });
}

tos::tos(const IPv6& endpoint)
{
    _Format(
        [&](char* b)
        {
            int n = WriteIPv6(b, endpoint.IP);
            return n + WritePort(b + n, endpoint.Port);
        });
}

// A type that matches no branch leaves the text as the base class made it.
tos::tos(const NetworkAddress& address)
{
    if(address.IsIPv4())
        *this = tos(address.v4);
    else if(address.IsIPv6())
        *this = tos(address.v6);
    else if(address.Type == NADDRT_NULL)
        _Format([](char* b) { return std::memcpy(b, "[nullptr]", 9), 9; });
}

tos::tos(const DhtAddress& id)
{
    _Format(
        [&](char* b)
        {
            static constexpr char digits[] = "0123456789abcdef";
            for(uint32_t i = 0; i < DhtAddress::LEN; i++)
            {
                // The high half of the byte comes first: 0x3F gives "3f".
                b[2 * i] = digits[id.Bytes[i] >> 4];
                b[2 * i + 1] = digits[id.Bytes[i] & 0xF];
            }
            return int(2 * DhtAddress::LEN);
        });
}
} // namespace jxq
