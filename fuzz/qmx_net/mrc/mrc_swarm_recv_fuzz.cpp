// A relay swarm's receive road on any packet, in both header forms: the first input byte picks the
// main swarm (even: the packet as it is) or an extended swarm (odd: behind the layered header).
// Whatever is stored must be a whole message of valid size and proof of work.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/mrc/relay_delivery_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/mrc/mrc_swarm.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <memory>
#include <vector>

namespace
{
struct Network : fuzz::OneCore
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    std::unique_ptr<jxq::MrcMessageRelaySwarm> main, extended;

    Network() : fuzz::OneCore(jxq::NETSVC_SMB)
    {
        main = Make(Join('S', "s"), true);
        extended = Make(Join('E', "e"), false);
    }
    std::unique_ptr<jxq::MrcMessageRelaySwarm> Make(uint32_t id, bool is_main)
    {
        auto swarm = std::make_unique<jxq::MrcMessageRelaySwarm>(core, fuzz::CheckDelivery);
        swarm->Init(id, factory, is_main);
        return swarm;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Network n;
    if(size < 1 || size > 8192)
        return 0;
    // A copy exactly as long as the packet, so any read past it shows under the address sanitizer.
    std::vector<uint8_t> packet(data + 1, data + size);
    jxq::PacketRecvContext context;
    context.sender = fabric::Endpoint("10.0.0.2", 5000);
    (data[0] & 1 ? n.extended : n.main)->OnRecv(packet.data(), uint32_t(packet.size()), context, false);
    return 0;
}
