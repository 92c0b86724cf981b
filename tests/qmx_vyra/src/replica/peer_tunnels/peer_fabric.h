#pragma once
// Contacts on the datagram fabric for the peer tunnels' tests: each user of PeerWorld's kind
// (peer_world.h) on a core with the tunnel module on a host of its own, every link losing the
// given share of its datagrams. Nothing runs on a thread of its own: the test steps the fabric.
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/src/replica/peer_tunnels/peer_world.h"

#include <memory>
#include <string>
#include <vector>

namespace peer_tunnels_test
{
class PeerFabric
{
public:
    static constexpr uint16_t PORT = 5000;

    // One user per seed; users of one seed are devices of one account.
    PeerFabric(uint64_t seed, double loss, std::vector<uint8_t> seeds = {0x31, 0x32}) : net(seed)
    {
        net.Defaults().loss = loss;
        for(size_t i = 0; i < seeds.size(); i++)
        {
            fabric::Host& host = net.AddHost({"10.0.5." + std::to_string(i + 1) + "/24"});
            jxq::NetworkServiceCore& core = net.AddCore(host);
            users.push_back(std::make_unique<PeerUser>(seeds[i]));
            _started = _started && core.Start(std::string(1, char('a' + i)), PORT, {}, jxq::NETSVC_MLT) &&
                       users.back()->Start(&core, uint8_t(0xD0 + i));
        }
    }
    ~PeerFabric()
    {
        users.clear();
        os::DelayedGarbageCollection::Flush();
    }
    PeerFabric(const PeerFabric&) = delete;
    PeerFabric& operator=(const PeerFabric&) = delete;

    bool Started() const { return _started; }
    PeerUser& operator[](size_t i) { return *users[i]; }
    // Steps the fabric 50 ms at a time until done() or `ms` have passed; done()'s last answer.
    template <typename DONE> bool RunUntil(DONE done, uint32_t ms)
    {
        for(uint32_t t = 0; t < ms && !done(); t += fabric::Fabric::SLOT_MS)
        {
            net.Run(fabric::Fabric::SLOT_MS);
            for(auto& user : users)
                user->social.wall_time += fabric::Fabric::SLOT_MS;
        }
        return done();
    }

    fabric::Fabric net; // made before the users and deleted after them
    std::vector<std::unique_ptr<PeerUser>> users;

private:
    bool _started = true;
};
} // namespace peer_tunnels_test
