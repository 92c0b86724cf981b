/*
 * Fills the record's name field and converts between the plain record and the live descriptor's
 * atomic words.
 */
#include "qmx_net/src/node_desc.h"

namespace jxq
{
void NetworkPeerDesc::SetNodeName(const rt::String_Ref& name)
{
    uint64_t n = name.GetLength() < sizeof(NodeName) ? name.GetLength() : sizeof(NodeName);
    std::memset(NodeName, 0, sizeof(NodeName));
    if(n)
        std::memcpy(NodeName, name.Begin(), n);
}

NetworkPeerDesc NetworkNodeDesc::Get() const
{
    NetworkPeerDesc d;
    d.ModuleBits = GetModuleBits();
    // The name sits in one atomic word, so a concurrent rename yields the old six bytes or the
    // new, not a mix.
    uint64_t name = _name.load(std::memory_order_relaxed);
    std::memcpy(d.NodeName, &name, sizeof(d.NodeName));
    d.NetworkTime = GetNetworkTime();
    return d;
}

void NetworkNodeDesc::SetNodeName(const rt::String_Ref& name)
{
    NetworkPeerDesc d;
    d.SetNodeName(name);
    uint64_t packed = 0;
    std::memcpy(&packed, d.NodeName, sizeof(d.NodeName));
    _name.store(packed, std::memory_order_relaxed);
}
} // namespace jxq
