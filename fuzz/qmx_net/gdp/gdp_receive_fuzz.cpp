// The gossip layer's receiver on any datagram of kind 103 from changing sources, with items held
// and tasks under way; every few inputs the layer ticks. Nothing it answers may pass what it holds.
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/gdp/gdp_store_slot.h"

#include <memory>

namespace
{
struct Layer : fuzz::OneCore
{
    gdp_test::StoreSlot slot;
    std::unique_ptr<jxq::GossipDataPropagation> gdp;
    uint32_t inputs = 0;

    Layer() : fuzz::OneCore(jxq::NETSVC_HOB)
    {
        gdp = std::make_unique<jxq::GossipDataPropagation>(&core, 0);
        for(uint32_t s = 0; s < 8; s++)
            gdp->SetOnDataCallback(s, &slot);
        // Items the fuzzer's keys can name: hashes 0.., as gdp_test::KeyNumbered makes them.
        for(uint32_t i = 0; i < 4; i++)
            slot.Put(gdp_test::KeyNumbered(i).Hash,
                     gdp_test::Item(i == 0 ? 700 : 3000 * i + 300000 * (i == 3), i));
        const jxq::HashValue wanted = gdp_test::KeyNumbered(4).Hash;
        gdp->Request(1, &wanted, 1, {0}, {0, 0, 100, jxq::GDP_PERSISTENT});
        gdp->_Add_Cloud_DownloadTask(gdp_test::KeyNumbered(5).Hash, {0}, {}, 5000);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Layer l;
    if(size < 1)
        return 0;
    std::vector<uint8_t> packet(data + 1, data + size);
    if(!packet.empty())
        packet[0] = jxq::GDP_PACKET_KIND;
    jxq::PacketRecvContext context;
    context.sender = fabric::Endpoint("10.0.0." + std::to_string(2 + data[0] % 8), 5000 + data[0] / 8);
    l.gdp->_OnRecv(packet.data(), uint32_t(packet.size()), context);
    if(++l.inputs % 16 == 0)
        l.net.Run(100);
    return 0;
}
