// The replicated store's packet handler on any datagram of kind 107 from changing sources, on a
// ready store. The first byte picks the source and whether one of the store's own records is
// written over the packet's first record slot, so that leaves and key records of known keys come.
#include "fuzz/qmx_vyra/src/replica/dkvs/dkvs_store_fuzz.h"
#include "tests/qmx_net/fabric/recorders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::ReadyStore s;
    if(size < 1)
        return 0;
    std::vector<uint8_t> packet(data + 1, data + size);
    if(!packet.empty())
        packet[0] = osn::DKVS_PACKET_KIND;
    const uint32_t own = data[0] >> 4;
    const uint32_t at = packet.size() > 1 && packet[1] == osn::DKVS_TREE_NODE ? 41 : 2;
    if(own < s.records.size() && packet.size() >= at + 160)
        std::memcpy(packet.data() + at, &s.records[own], 160);
    jxq::PacketRecvContext context;
    context.sender = fabric::Endpoint("10.0.0." + std::to_string(2 + (data[0] & 7)), 5000);
    s.store->_OnRecv(packet.data(), uint32_t(packet.size()), context);
    s.Round();
    return 0;
}
