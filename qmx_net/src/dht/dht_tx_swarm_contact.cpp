// The swarm transactions' contact messages and the extra keys they and the replies carry.
#include "Nubo/core/os/crc.h"
#include "Nubo/core/os/sec/xxtea.h"
#include "qmx_net/src/dht/dht_bencode_put.h"
#include "qmx_net/src/dht/dht_tx_swarm.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include <cstring>

namespace jxq
{
using namespace _details::bencode;

namespace
{
// Chains two CRCs: the endpoint's bytes are summed first, starting from a seed taken from the
// private address, and that result starts the sum over the whole address. Both sides of a private
// swarm get the same number only from the same address and the same endpoint bytes.
uint64_t PrivateSwarmNumber(const DhtAddress& private_address, const void* endpoint, uint32_t length)
{
    // Reads the first 8 bytes lowest first whatever the machine's byte order: 01 02 followed by
    // zeros gives 0x0201.
    uint64_t seed = 0;
    for(int i = 7; i >= 0; i--)
        seed = seed << 8 | private_address.Bytes[i];
    return os::crc64(private_address.Bytes, DhtAddress::LEN, os::crc64(endpoint, length, seed));
}
} // namespace

uint64_t DhtTxSwarm::_GetPrivateSwarmPacketNum(const IPv4& endpoint) const
{
    // IP and port are packed by hand, 4 + 2 bytes, so that no padding or other field of the
    // structure enters the sum.
    uint8_t bytes[6];
    std::memcpy(bytes, &endpoint.IP, 4);
    std::memcpy(bytes + 4, &endpoint.Port, 2);
    return PrivateSwarmNumber(private_address, bytes, 6);
}

uint64_t DhtTxSwarm::_GetPrivateSwarmPacketNum(const IPv6& endpoint) const
{
    uint8_t bytes[18];
    std::memcpy(bytes, endpoint.IP, 16);
    std::memcpy(bytes + 16, &endpoint.Port, 2);
    return PrivateSwarmNumber(private_address, bytes, 18);
}

// An address of neither family gives 0 instead of a sum.
uint64_t DhtTxSwarm::_GetPrivateSwarmPacketNum(const NetworkAddress& endpoint) const
{
    if(endpoint.IsIPv6())
        return _GetPrivateSwarmPacketNum(endpoint.v6);
    return endpoint.IsIPv4() ? _GetPrivateSwarmPacketNum(endpoint.v4) : 0;
}

// The sender derives its number from its own public address, and here it is derived again from the
// address the packet came from. A sender with an outdated idea of its public IP or port is
// therefore refused, even when it knows the private address. A swarm that is not private accepts
// every query.
bool DhtTxSwarm::_IsPrivateSwarmQueryValid(const DhtMessageParse& msg, const NetworkAddress& sender) const
{
    if(!is_private)
        return true;
    if(!msg.Has(DhtMessageParse::FOUND_PSPN))
        return false;
    // Lowest byte first, the order in which _AppendPrivateSwarmPacketNum writes the number.
    uint8_t expected[8];
    const uint64_t number = _GetPrivateSwarmPacketNum(sender);
    for(int i = 0; i < 8; i++)
        expected[i] = uint8_t(number >> (8 * i));
    return std::memcmp(expected, msg.pspn, 8) == 0;
}

// Writes 8 bytes for IPv4 or 24 for IPv6, so `out` needs room for 24. Whatever is not IPv6 is
// handled as IPv4.
uint32_t DhtTxSwarm::_CloakEndpoint(const NetworkAddress& destination, uint8_t* out) const
{
    // XXTEA works on whole 32-bit words, at least two of them. The zeros pad the 6 bytes of an
    // IPv4 endpoint to 8 and the 18 of an IPv6 one to 24.
    uint32_t block[6] = {};
    uint32_t size;
    if(destination.IsIPv6())
    {
        auto* b = reinterpret_cast<uint8_t*>(block);
        std::memcpy(b, destination.v6.IP, 16);
        std::memcpy(b + 16, &destination.v6.Port, 2);
        size = 24;
    }
    else
    {
        auto* b = reinterpret_cast<uint8_t*>(block);
        std::memcpy(b, &destination.v4.IP, 4);
        std::memcpy(b + 4, &destination.v4.Port, 2);
        size = 8;
    }
    // The words are the block's bytes read little-endian, as this machine stores them.
    uint32_t key[4];
    std::memcpy(key, Dht().Core().GetCloakingKey(), sizeof(key));
    os::xxtea_encode(key, block, size);
    std::memcpy(out, block, size);
    return size;
}

uint8_t* DhtTxSwarm::_AppendCloakedIp(uint8_t* p, const NetworkAddress& destination) const
{
    uint8_t cloaked[24];
    const uint32_t size = _CloakEndpoint(destination, cloaked);
    // The size alone tells the family, as only an IPv6 endpoint fills 24 bytes.
    p = size == 24 ? Put(p, "4:cip6") : Put(p, "4:cip4");
    return PutString(p, cloaked, size);
}

// `ipv6` is the destination's family. Our own public address of that family is used, because the
// receiver checks the number against the source address it sees.
uint8_t* DhtTxSwarm::_AppendPrivateSwarmPacketNum(uint8_t* p, bool ipv6) const
{
    if(!is_private)
        return p;
    const uint64_t number = ipv6 ? _GetPrivateSwarmPacketNum(Dht().GetPublicAddressV6())
                                 : _GetPrivateSwarmPacketNum(Dht().GetPublicAddress());
    p = Put(p, "4:pspn8:");
    PutLE(p, uint32_t(number), 4);
    PutLE(p + 4, uint32_t(number >> 32), 4);
    return p + 8;
}

// Tells the destination our address in the other family: an IPv4 destination gets the IPv6
// endpoint in 16 + 2 bytes, an IPv6 one the IPv4 endpoint in 4 + 2. Without such an address
// nothing is written.
uint8_t* DhtTxSwarm::_AppendAltIp(uint8_t* p, const NetworkAddress& destination) const
{
    const MainlineDHT& dht = Dht();
    if(destination.IsIPv4())
    {
        const IPv6 own = dht.GetPublicAddressV6();
        static const uint8_t zero[4] = {};
        // Leading zero bytes rule out addresses such as ::1 and the IPv4-mapped ::ffff:a.b.c.d.
        if(!dht.IsPublicAddressAvailableV6() || !std::memcmp(own.IP, zero, 4))
            return p;
        p = Put(p, "5:altip18:");
        p = Put(p, own.IP, 16);
        return Put(p, &own.Port, 2);
    }
    if(!destination.IsIPv6() || !dht.IsPublicAddressAvailable())
        return p;
    const IPv4 own = dht.GetPublicAddress();
    p = Put(p, "5:altip6:");
    p = Put(p, &own.IP, 4);
    return Put(p, &own.Port, 2);
}

// Writes through `p` with no bounds check, so `buf` must hold the largest message. Each literal
// ends in the length of the value after it, and the two must be changed together.
uint32_t DhtTxSwarm::_ComposeContactMessage(uint8_t* buf, const NetworkAddress& to, bool ping,
                                            bool cloak) const
{
    const MainlineDHT& dht = Dht();
    const bool member = kind == KIND_JOIN;
    uint8_t* p = Put(buf, "d1:ad2:id20:");
    p = Put(p, node_id.Bytes, DhtAddress::LEN);
    p = ping ? Put(p, "6:target20:") : Put(p, "9:info_hash20:");
    p = Put(p, swarm_address.Bytes, DhtAddress::LEN);
    // Still inside the argument dictionary, which the "e" of the next literal closes. A ping
    // carries its cloaked address outside that dictionary, further down.
    if(!ping && member)
    {
        p = Put(p, "4:swmb1:1");
        if(cloak)
            p = _AppendCloakedIp(p, to);
    }
    p = ping ? Put(p, "e1:q4:ping1:t9:") : Put(p, "e1:q9:get_peers1:t9:");
    // Must fill exactly the 9 bytes announced by "t9:". The index in it lets the transaction table
    // hand the reply back to this swarm.
    p = dht.Composer()._TransactionId(
        p, ping ? DhtMessageCompose::KIND_PING : DhtMessageCompose::KIND_GET_PEERS, uint8_t(kind), index);
    p = Put(p, "1:v4:");
    p = PutTag(p, DhtMessageCompose::_DhtVer);
    p = Put(p, "3:app4:");
    p = Put(p, app_tag, 4);
    p = PutDescriptor(p, dht.Core().GetNodeDesc());
    if(ping && member && cloak)
        p = _AppendCloakedIp(p, to);
    p = _AppendPrivateSwarmPacketNum(p, to.IsIPv6());
    p = _AppendAltIp(p, to);
    p = Put(p, "1:y1:qe");
    return uint32_t(p - buf);
}

bool DhtTxSwarm::_SendContactMessage(const NetworkAddress& to, bool ping, bool cloak, uint32_t flags)
{
    MainlineDHT::DhtPacket packet;
    packet.SetLength(_ComposeContactMessage(packet.Data(), to, ping, cloak));
    return Dht()._SendCounted(packet, to, flags | SEND_DHT,
                              ping ? MainlineDHT::PING_SENT : MainlineDHT::GET_PEERS_SENT);
}
} // namespace jxq
