// The send path: one datagram, plain or masked, through the socket of the destination's family,
// and relayed sending through a peer.
#include "qmx_net/src/held_sends.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet_masking.h"
#include "qmx_net/src/socket_send.h"

namespace jxq
{
namespace
{
// Either flag asks for a masked datagram; the second also asks for a plain one ahead of it.
constexpr uint32_t MASK_FLAGS = PSF_MASKED | PSF_PLAIN_AND_MASKED;
constexpr uint8_t RELAY_TO_V4 = '>', RELAY_TO_V6 = '}';

bool Qualifies(const IPv4& own) { return own.IP && own.Port; }
bool Qualifies(const IPv6& own) { return own.Port && !own.IsAddressZero(); }

// Writes the masking prefix in front of the data and masks the data in place; answers where the
// datagram starts and its length.
template <typename OWN> uint8_t* MaskInPlace(uint8_t* data, uint32_t& len, const OWN& own)
{
    // The prefix is written below data, so the caller must own at least MASK_ADDRESS_KEYED_PREFIX
    // writable bytes there. The own endpoint serves as key source only when both its address and
    // port are set.
    if(Qualifies(own))
    {
        uint32_t key = AddressSignatureOf(own);
        uint8_t* start = data - MASK_ADDRESS_KEYED_PREFIX;
        start[0] = MASK_ADDRESS_KEYED_0, start[1] = MASK_ADDRESS_KEYED_1;
        // The key travels in the prefix, lowest byte first: 0x11223344 is written as 44 33 22 11.
        for(int i = 0; i < 4; i++)
            start[2 + i] = uint8_t(key >> (8 * i));
        MaskBytes(data, len, key);
        len += MASK_ADDRESS_KEYED_PREFIX;
        return start;
    }
    uint8_t* start = data - MASK_LENGTH_KEYED_PREFIX;
    start[0] = MASK_LENGTH_KEYED_0, start[1] = MASK_LENGTH_KEYED_1;
    // This key depends on the payload length alone and is not written to the prefix. It must be
    // taken before len grows by the prefix.
    MaskBytes(data, len, MaskingLengthKey(len));
    len += MASK_LENGTH_KEYED_PREFIX;
    return start;
}

// Destinations of one family gathered for one call of the transport.
template <typename SADDR> class SocketAddressRun
{
    static constexpr uint32_t CAPACITY = 64;
    TransportSocket& _socket;
    // Borrowed, not copied: the data must stay unchanged until the last Send.
    const void* _data;
    uint32_t _length;
    SADDR _to[CAPACITY];
    uint32_t _count = 0;

public:
    SocketAddressRun(TransportSocket& socket, const void* data, uint32_t length)
        : _socket(socket), _data(data), _length(length)
    {
    }
    // Answers how many went of a full run sent first.
    template <typename ADDRESS> uint32_t Add(const ADDRESS& address)
    {
        // Emptying a full run first keeps the index below in range: the 65th address sends the 64
        // before it and is then stored at index 0. The owner must call Send at the end, as nothing
        // sends a partly filled run by itself.
        uint32_t sent = _count == CAPACITY ? Send() : 0;
        address.CopyTo(_to[_count++]);
        return sent;
    }
    uint32_t Send()
    {
        uint32_t sent = _count ? _socket.SendToEach(_data, _length, _to, _count) : 0;
        // The run is cleared whatever the transport answered, so destinations it did not reach are
        // not tried again.
        _count = 0;
        return sent;
    }
};
} // namespace

// Sends through the held-send step, then plain, masked or both. Masking rewrites the caller's
// buffer, so its content cannot be reused as plain data after a masked send.
template <typename SOCKET, typename SADDR, typename OWN>
bool _details::_SocketSend(SOCKET& socket, void* bytes, uint32_t length, const SADDR& to,
                           const NetworkAddress&, const OWN& own, uint32_t flags)
{
    const NetworkServiceCore& core = socket.GetCore();
    auto* data = static_cast<uint8_t*>(bytes);
    const sockaddr& address = reinterpret_cast<const sockaddr&>(to);
    auto send = [&](const uint8_t* d, uint32_t n) { return socket.__SendTo(d, n, address, sizeof(SADDR)); };
    if(HeldSends::Concerns(core))
    {
        // When Hold takes the datagram the answer is true although nothing has been sent here.
        // Datagrams with a masking flag are not offered for holding.
        if(!(flags & MASK_FLAGS) && HeldSends::Hold(core, socket, data, length, address, sizeof(SADDR)))
            return true;
        // A datagram that goes out now waits for both steps: if sealing it or sending the held
        // ones fails, it is not sent and the answer is false.
        if(!HeldSends::SealUnheld(data, length) || !HeldSends::SendHeld(core))
            return false;
    }
    if(!(flags & MASK_FLAGS))
        return send(data, length);
    // The plain copy has to leave before MaskInPlace overwrites the same bytes. The result is true
    // if either copy went out.
    bool plain = (flags & PSF_PLAIN_AND_MASKED) && send(data, length);
    uint8_t* start = MaskInPlace(data, length, own);
    return send(start, length) || plain;
}

// The template's body is in this source file, so both address families are instantiated here for
// other sources that see just its declaration.
template bool _details::_SocketSend<NetworkServiceCore::UdpSocket, inet::InetAddr, IPv4>(
    NetworkServiceCore::UdpSocket&, void*, uint32_t, const inet::InetAddr&, const NetworkAddress&,
    const IPv4&, uint32_t);
template bool _details::_SocketSend<NetworkServiceCore::UdpSocket, inet::InetAddrT<sockaddr_in6>, IPv6>(
    NetworkServiceCore::UdpSocket&, void*, uint32_t, const inet::InetAddrT<sockaddr_in6>&,
    const NetworkAddress&, const IPv6&, uint32_t);

bool NetworkServiceCore::_Send(void* data, uint32_t length, const NetworkAddress& to, uint32_t flags)
{
    if(length == 0)
        return false;
    // Without NETSVC_HOB a request for masking is not refused: its flags are cleared and the
    // datagram goes out plain.
    if(!(GetStartMask() & NETSVC_HOB))
        flags &= ~MASK_FLAGS;
    // Only masking uses the own endpoint, and reading it takes the DHT's locks of its votes: a
    // plain send passes none.
    bool masked = flags & MASK_FLAGS;
    if(to.IsIPv6())
    {
        inet::InetAddrT<sockaddr_in6> sa;
        to.v6.CopyTo(sa);
        return _details::_SocketSend(_socket_v6, data, length, sa, to,
                                     masked ? GetExternalAddressV6() : IPv6{}, flags);
    }
    if(to.IsIPv4())
    {
        inet::InetAddr sa;
        to.v4.CopyTo(sa);
        return _details::_SocketSend(_socket_v4, data, length, sa, to, masked ? GetExternalAddress() : IPv4{},
                                     flags);
    }
    return false;
}

uint32_t NetworkServiceCore::_SendToEach(const void* data, uint32_t length, const NetworkAddress* to,
                                         uint32_t count, const NetworkAddress* skip)
{
    // Held datagrams go first; if that fails, none of the destinations is tried and 0 is returned.
    if(length == 0 || !HeldSends::SendHeld(*this))
        return 0;
    SocketAddressRun<inet::InetAddr> v4(_socket_v4, data, length);
    SocketAddressRun<inet::InetAddrT<sockaddr_in6>> v6(_socket_v6, data, length);
    uint32_t sent = 0;
    // After each step at most one of the two runs holds addresses, so the operand order in the
    // sums below does not matter. Destinations a4, b4, c6, d4 leave as three calls: a4 with b4,
    // then c6, then d4. An address of neither family is passed over.
    for(uint32_t i = 0; i < count; i++)
    {
        const NetworkAddress& a = to[i];
        if(skip && a == *skip)
            continue;
        // A run ends where the other family begins, so the datagrams leave in the list's order.
        if(a.IsIPv4())
            sent += v6.Send() + v4.Add(a.v4);
        else if(a.IsIPv6())
            sent += v4.Send() + v6.Add(a.v6);
    }
    return sent + v4.Send() + v6.Send();
}

// Wraps the packet for a peer that is to pass it on: one byte for the destination's family, the
// payload, then the destination's address. The relay's own family may differ from it. The packet
// stays altered after the call.
bool NetworkServiceCore::Send(Packet& packet, const NetworkAddress& to, const NetworkAddress& relay,
                              uint32_t flags)
{
    if(!to.IsIPv4() && !to.IsIPv6())
        return false;
    uint32_t trailer = to.IsIPv4() ? sizeof(IPv4) : sizeof(IPv6);
    bool may_mask = (flags & MASK_FLAGS) && (GetStartMask() & NETSVC_HOB);
    // The masking prefix is reserved here because _Send writes it in front of the packet without
    // checking for room. Testing both ends before the first change leaves a refused packet
    // untouched.
    uint32_t front_needed = 1 + (may_mask ? MASK_ADDRESS_KEYED_PREFIX : 0);
    if(packet.GetFrontRoom() < front_needed || packet.GetBackRoom() < trailer)
        return false;
    packet.Prepend(1)[0] = to.IsIPv4() ? RELAY_TO_V4 : RELAY_TO_V6;
    packet.Append(to.Bytes, trailer);
    return _Send(packet.Data(), packet.GetLength(), relay, flags);
}
} // namespace jxq
