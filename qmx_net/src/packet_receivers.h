#pragma once
// jxq::PacketReceivers: the core's table of 256 packet receivers, one per first byte of a
// packet. A receiver is an object and a member function
//   void C::OnPacket(const void* packet, uint32_t length, const jxq::PacketRecvContext& context)
// bound to a kind; the last binding of a kind wins and a null object unbinds it.
//
// Threads: receive threads deliver while other threads bind and unbind; a delivery sees either
// the whole old binding or the whole new one, and an unbound receiver may still be running in a
// delivery that began just before. Replaced bindings are kept until Clear, which the owner calls
// only while no delivery can run.
// On failure: a member function of another signature is not bound (logged).
#include "Nubo/core/rt/member_function.h"
#include "qmx_net/src/packet_recv_context.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace jxq
{
class PacketReceivers
{
public:
    using Signature = void(const void*, uint32_t, const PacketRecvContext&);

    PacketReceivers() = default;
    PacketReceivers(const PacketReceivers&) = delete;
    PacketReceivers& operator=(const PacketReceivers&) = delete;

    void Bind(uint8_t kind, void* object, const rt::__ThisCallMemberFunctionPointer& member);
    // False when nothing is bound to the packet's kind.
    bool Deliver(const uint8_t* packet, uint32_t length, const PacketRecvContext& context) const
    {
        const Binding* b = _table[packet[0]].load(std::memory_order_acquire);
        if(!b)
            return false;
        b->member.Invoke<Signature>(b->object, static_cast<const void*>(packet), length, context);
        return true;
    }
    bool IsBound(uint8_t kind) const { return _table[kind].load(std::memory_order_acquire) != nullptr; }
    void Clear();

private:
    struct Binding
    {
        void* object;
        rt::__ThisCallMemberFunctionPointer member;
    };

    std::atomic<const Binding*> _table[256] = {};
    std::mutex _lock;                                // serialises binders
    std::vector<std::unique_ptr<Binding>> _bindings; // every binding made since the last Clear
};
} // namespace jxq
