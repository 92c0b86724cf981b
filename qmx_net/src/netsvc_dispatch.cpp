// The dispatcher: every datagram of the core's sockets, and every packet a module re-dispatches,
// passes here on its way to the receiver of its first byte.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet_masking.h"
#include "qmx_net/src/relay_destination.h"

#include <cstring>

namespace jxq
{
namespace
{
constexpr uint32_t RELAY_V4_TRAILER = 6, RELAY_V6_TRAILER = 18;
constexpr uint32_t UNMASKED_MIN = 4;

uint32_t LittleEndianWord(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsPausedKind(uint8_t kind) { return kind == '>' || kind == 'b' || kind == 'g' || kind == '}'; }

// The endpoint in the last 6 or 18 bytes.
NetworkAddress TrailerAddress(const uint8_t* p, uint32_t len, uint32_t trailer)
{
    NetworkAddress a;
    a.Type = uint16_t(trailer);
    std::memcpy(a.Bytes, p + len - trailer, trailer);
    return a;
}

// Removes the masking in place, moving p and len to the inner packet; 0 for a datagram that is
// no masked form, else the receive flags the masking gives.
uint32_t Unmask(uint8_t*& p, uint32_t& len, const NetworkAddress& sender)
{
    if(len < UNMASKED_MIN)
        return 0;
    if(p[0] == MASK_LENGTH_KEYED_0 && p[1] == MASK_LENGTH_KEYED_1)
    {
        p += MASK_LENGTH_KEYED_PREFIX, len -= MASK_LENGTH_KEYED_PREFIX;
        MaskBytes(p, len, MaskingLengthKey(len));
        return PRF_MASKED;
    }
    if(len > MASK_ADDRESS_KEYED_PREFIX && p[0] == MASK_ADDRESS_KEYED_0 && p[1] == MASK_ADDRESS_KEYED_1)
    {
        uint32_t key = LittleEndianWord(p + 2);
        p += MASK_ADDRESS_KEYED_PREFIX, len -= MASK_ADDRESS_KEYED_PREFIX;
        MaskBytes(p, len, key);
        return PRF_MASKED | (key == sender.GetAddressSignature() ? uint32_t(PRF_MASKED_BY_SENDER) : 0u);
    }
    return 0;
}
} // namespace

void NetworkServiceCore::SetPacketOnRecvCallBack(uint8_t kind, void* object,
                                                 const rt::__ThisCallMemberFunctionPointer& member)
{
    _receivers.Bind(kind, object, member);
}

void NetworkServiceCore::OnRecv(void* packet, uint32_t length, PacketRecvContext& context)
{
    auto* p = static_cast<uint8_t*>(packet);
    _Dispatch(p, length, context, {p, length});
}

void NetworkServiceCore::_Dispatch(uint8_t* p, uint32_t len, PacketRecvContext& context, const Slot& slot)
{
    if(len == 0)
        return;
    uint32_t masking = 0;
    if(p[0] <= MASKED_FIRST_BYTE_MAX)
    {
        masking = Unmask(p, len, context.sender);
        if(!masking)
            return;
    }
    if(IsDataServicePaused() && IsPausedKind(p[0]))
        return;
    if(context.outer)
    {
        // An embedded packet: no relay processing; the core's own kinds lie below '?'.
        if(p[0] < '?')
            return;
    }
    else if((p[0] == '>' || p[0] == '}') && (GetStartMask() & NETSVC_PBC))
        return _Forward(p, len, context, slot, masking);
    else if(p[0] == '<' || p[0] == '{')
        return _DeliverRelayed(p, len, context, masking);
    context.flags |= masking;
    _receivers.Deliver(p, len, context);
}

// A relayed delivery: the packet inside goes to its receiver from the sender the trailer names,
// the datagram's own context outside it. Its context is made here only, off the common path.
void NetworkServiceCore::_DeliverRelayed(uint8_t* p, uint32_t len, const PacketRecvContext& context,
                                         uint32_t masking)
{
    uint32_t trailer = p[0] == '<' ? RELAY_V4_TRAILER : RELAY_V6_TRAILER;
    if(len < trailer + 1)
        return;
    PacketRecvContext unwrapped;
    unwrapped.sender = TrailerAddress(p, len, trailer);
    unwrapped.outer = &context;
    unwrapped.flags = context.flags | masking;
    if(uint32_t inner = len - trailer - 1)
        _receivers.Deliver(p + 1, inner, unwrapped);
}

// A relay request for another node: the destination's trailer becomes the requester's as this
// node saw it, the kind follows the requester's family, and the packet goes on with the flags it
// arrived with. Rewritten in place unless it outgrows its slot, or a masked send would need the 6
// bytes in front that a length-keyed datagram does not leave. A delivery longer than a receive
// buffer would arrive cut, its trailer naming a wrong sender, so it is not sent.
void NetworkServiceCore::_Forward(uint8_t* p, uint32_t len, const PacketRecvContext& context,
                                  const Slot& slot, uint32_t flags)
{
    bool to_v4 = p[0] == '>';
    uint32_t trailer = to_v4 ? RELAY_V4_TRAILER : RELAY_V6_TRAILER;
    const NetworkAddress& requester = context.sender;
    if(len < trailer + 1 || len > DATAGRAM_MAX || !(requester.IsIPv4() || requester.IsIPv6()))
        return;
    if(!(to_v4 ? _socket_v4 : _socket_v6).IsOpen())
        return;
    NetworkAddress destination = TrailerAddress(p, len, trailer);
    if(!_AllowsRelayTo(destination, requester))
        return;
    uint32_t kept = len - trailer;
    uint32_t sender_trailer = requester.IsIPv4() ? RELAY_V4_TRAILER : RELAY_V6_TRAILER;
    uint32_t out_len = kept + sender_trailer;
    uint32_t front_needed =
        (flags & PSF_MASKED) && (GetStartMask() & NETSVC_HOB) ? MASK_ADDRESS_KEYED_PREFIX : 0;
    if(out_len + front_needed > DATAGRAM_MAX)
        return;
    uint32_t front = uint32_t(p - slot.start);
    uint8_t separate[MASK_ADDRESS_KEYED_PREFIX + DATAGRAM_MAX + RELAY_V6_TRAILER];
    uint8_t* out = p;
    if(front < front_needed || out_len > slot.capacity - front)
    {
        out = separate + MASK_ADDRESS_KEYED_PREFIX;
        std::memcpy(out, p, kept);
    }
    out[0] = requester.IsIPv4() ? '<' : '{';
    std::memcpy(out + kept, requester.Bytes, sender_trailer);
    _Send(out, out_len, destination, flags);
}

bool NetworkServiceCore::_AllowsRelayTo(const NetworkAddress& destination,
                                        const NetworkAddress& requester) const
{
    return _details::IsRelayDestinationAllowed(destination, requester) && !_IsOwnAddress(destination);
}

bool NetworkServiceCore::_IsOwnAddress(const NetworkAddress& a) const
{
    if(a.IsIPv4())
    {
        if(a.v4.IP == GetExternalAddress().IP)
            return true;
        os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot table(_interfaces);
        for(const auto& [ip, nic] : *table)
            if(ip == a.v4.IP || (nic.Broadcast && nic.Broadcast == a.v4.IP))
                return true;
        return false;
    }
    if(std::memcmp(a.v6.IP, GetExternalAddressV6().IP, 16) == 0)
        return true;
    os::ThreadSafeMutable<std::vector<IPv6InterfaceAddress>>::Snapshot list(_interfaces_v6);
    for(const IPv6InterfaceAddress& own : *list)
        if(std::memcmp(own.address, a.v6.IP, 16) == 0)
            return true;
    return false;
}
} // namespace jxq
