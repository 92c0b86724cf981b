// LAN discovery's handler on whole packets from senders the input chooses, since what a sender may
// make the node keep depends on who and how many it is. The header bytes the handler checks first
// carry the choice and are then set so that most inputs reach the handlers:
//   byte 0      the sender's address: bit 0 clear, 10.0.0.<10 + n> on the core's subnet, else
//               192.0.2.<n> outside it (n = byte 0 >> 1)
//   bytes 4, 5  the sender's first port, counted from 5000 (big-endian)
//   byte 6      how many ports in a row send the packet: 1 + byte 6 % 32
// The cores tick between inputs; whatever came, the peer table keeps to its bounds.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <map>
#include <string>

namespace
{
constexpr uint32_t PORTS_IN_A_ROW = 32;

struct Network
{
    fabric::Fabric net{1};
    fabric::Host& a = net.AddHost({"10.0.0.1/24"});
    fabric::Host& b = net.AddHost({"10.0.0.2/24"});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);

    Network()
    {
        fuzz::Quiet(net);
        ca.Start("a", 5000, {}, jxq::NETSVC_LSM | jxq::NETSVC_GNT);
        cb.Start("b", 5000, {}, jxq::NETSVC_LSM | jxq::NETSVC_GNT);
        net.Run(1000);
    }
};

void CheckTableBounds(const jxq::LocalSwarm& lan)
{
    const jxq::LocalSwarm::PeerList* peers = lan.GetPeerList();
    fuzz::Check(peers->Count <= jxq::LocalSwarm::PEERS_MAX);
    std::map<uint32_t, uint32_t> per_address;
    for(uint32_t i = 0; i < peers->Count; i++)
    {
        const uint32_t address = peers->Addresses[i].v4.IP; // a packed field, copied out
        fuzz::Check(++per_address[address] <= jxq::LocalSwarm::PEERS_PER_ADDRESS);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Network n;
    std::vector<uint8_t> packet(data, data + size);
    std::string address = "10.0.0.10";
    uint16_t first_port = 5000;
    uint32_t ports = 1;
    if(packet.size() >= 12)
    {
        uint32_t host = packet[0] >> 1;
        address = packet[0] & 1 ? "192.0.2." + std::to_string(host) : "10.0.0." + std::to_string(10 + host);
        first_port = uint16_t(5000 + (packet[4] << 8 | packet[5]));
        ports = 1 + packet[6] % PORTS_IN_A_ROW;
        packet[0] = 'l', packet[1] = 1;
        uint64_t id = jxq::LocalSwarm::_AppName;
        std::memcpy(&packet[4], &id, sizeof(id));
    }
    for(uint32_t i = 0; i < ports; i++)
    {
        jxq::PacketRecvContext context;
        context.sender = fabric::Endpoint(address, uint16_t(first_port + i));
        n.ca._GetLocalSwarm()->_OnRecv(packet.data(), uint32_t(packet.size()), context);
    }
    n.net.Run(100);
    CheckTableBounds(*n.ca._GetLocalSwarm());
    return 0;
}
