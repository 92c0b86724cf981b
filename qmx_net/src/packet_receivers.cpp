/*
 * Publishes receivers to lock-free readers: Bind stores an immutable record in the list that owns
 * it, then releases its pointer into the kind's slot, where Deliver's acquire load finds it
 * complete.
 */
#include "qmx_net/src/packet_receivers.h"

#include "qmx_net/src/net_log.h"

namespace jxq
{
void PacketReceivers::Bind(uint8_t kind, void* object, const rt::__ThisCallMemberFunctionPointer& member)
{
    if(!object)
    {
        // The old record stays in the list, since a delivery may already have loaded its pointer.
        _table[kind].store(nullptr, std::memory_order_release);
        return;
    }
    if(!member.Is<Signature>())
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
                rt::String_Ref("[NET]: Protocol with Header BYTE: '") + char(kind) +
                    "' not bound: its handler does not take a packet");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(_lock);
        _bindings.push_back(std::make_unique<Binding>(Binding{object, member}));
        _table[kind].store(_bindings.back().get(), std::memory_order_release);
    }
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE,
            rt::String_Ref("[NET]: Binding Protocol with Header BYTE: '") + char(kind) + "'");
}

void PacketReceivers::Clear()
{
    std::lock_guard<std::mutex> hold(_lock);
    // Slots are emptied before the records they point to are freed.
    for(auto& entry : _table)
        entry.store(nullptr, std::memory_order_release);
    _bindings.clear();
}
} // namespace jxq
