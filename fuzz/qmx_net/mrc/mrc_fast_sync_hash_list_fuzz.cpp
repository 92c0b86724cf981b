// A hash list from any bytes, received by a main swarm in the middle of its fast-sync walk (a
// finished walk is restarted first). The store stays empty, since the pulls go to a peer that
// does not exist, so no hour is complete and no step skips: a list whose oldest time is below the
// cursor (or that finds no cursor) moves the cursor to that time and enters every id it names as
// missing; any other list moves nothing and enters nothing.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/mrc/relay_delivery_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/mrc/mrc_swarm.h"
#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
struct Network : fuzz::OneCore
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    uint32_t id = Join('S', "s");
    std::unique_ptr<jxq::MrcMessageRelaySwarm> swarm;

    Network() : fuzz::OneCore(jxq::NETSVC_SMB) { Renew(); }
    // A fresh swarm, so that the missing map of a long run stays small.
    void Renew()
    {
        swarm.reset();
        swarm = std::make_unique<jxq::MrcMessageRelaySwarm>(core, fuzz::CheckDelivery);
        swarm->Init(id, factory, true);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jxq;
    static Network n;
    if(size > 8192)
        return 0;
    if(n.swarm->GetStore().GetWorkload().Missing > 100000)
        n.Renew();
    if(!n.swarm->GetFastSyncState().Running)
        n.swarm->SyncAll();
    const MrcMessageRelaySwarm::FastSyncState before = n.swarm->GetFastSyncState();
    const uint64_t missing = n.swarm->GetStore().GetWorkload().Missing;
    // A copy exactly as long as the packet, so any read past it shows under the address sanitizer.
    std::vector<uint8_t> packet(2 + size);
    packet[0] = MrcSwarmPacket::KIND;
    packet[1] = MrcSwarmPacket::HASH_LIST;
    if(size)
        std::memcpy(packet.data() + 2, data, size);
    PacketRecvContext context;
    context.sender = fabric::Endpoint("10.0.0.2", 5000);
    n.swarm->OnRecv(packet.data(), uint32_t(packet.size()), context, false);

    const MrcMessageRelaySwarm::FastSyncState after = n.swarm->GetFastSyncState();
    fuzz::Check(after.State == MrcFastSync::WALKING);
    if(!MrcSwarmPacket::IsValidPacketSize(packet.data(), uint32_t(packet.size())))
        return fuzz::Check(after.Cursor == before.Cursor), 0; // dropped
    int64_t oldest;
    int16_t count;
    std::memcpy(&oldest, packet.data() + 10, 8);
    std::memcpy(&count, packet.data() + 18, 2);
    const bool moves = count > 0 && (before.Cursor == 0 || oldest < before.Cursor);
    fuzz::Check(after.Cursor == (moves ? oldest : before.Cursor));
    if(!moves)
        return fuzz::Check(n.swarm->GetStore().GetWorkload().Missing == missing), 0;
    for(int16_t i = 0; i < count; i++)
    {
        uint64_t listed;
        std::memcpy(&listed, packet.data() + 20 + 8 * i, 8);
        fuzz::Check(n.swarm->GetStore().IsMissing(listed));
    }
    return 0;
}
