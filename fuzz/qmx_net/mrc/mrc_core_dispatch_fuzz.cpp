// The core's dispatcher with the relay bound to 'y' and 'Y', a signed-in user on it: the first
// input byte picks the kind (bit 0: 'Y'), whether the extended swarm's current key is written
// into the datagram (bit 1), and whether a data receiver takes the messages (bit 2) or the relay's
// default handler unseals them. Whatever reaches the receiver is a whole message of valid size and
// proof of work.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/mrc/relay_delivery_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
struct Network : fuzz::OneCore
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    jxq::DhtAddress extended{};
    std::unique_ptr<mrc_test::RelayUser> user;

    Network() : fuzz::OneCore(jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC)
    {
        Relay().Init(Join('S', "s"), factory, false);
        std::memset(extended.Bytes, 'E', jxq::DhtAddress::LEN);
        Relay().Join(extended);
        user = std::make_unique<mrc_test::RelayUser>("U", core, &Relay(), 1);
    }
    jxq::MessageRelayCore& Relay() { return *core.GetMessageRelay(); }
    uint64_t Key() { return Relay().GetExtendedSwarms().Get(extended, false)->GetKeys()[2]; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Network n;
    if(size < 2 || size > 8192)
        return 0;
    const uint8_t mode = data[0];
    // A copy exactly as long as the datagram, so any read past it shows under the address sanitizer.
    std::vector<uint8_t> packet(data + 1, data + size);
    packet[0] = mode & 1 ? 'Y' : 'y';
    if((mode & 2) && packet.size() >= 9)
    {
        const uint64_t key = n.Key();
        std::memcpy(packet.data() + 1, &key, sizeof(key));
    }
    n.Relay().SetDataReceiver(mode & 4 ? jxq::MessageRelayCore::DataReceiver(fuzz::CheckDelivery) : nullptr);
    jxq::PacketRecvContext context;
    context.sender = fabric::Endpoint("10.0.0.2", 5000);
    n.core.OnRecv(packet.data(), uint32_t(packet.size()), context);
    return 0;
}
