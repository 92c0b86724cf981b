#pragma once
// Contacts on loopback for the peer tunnels' tests: each user has a network core with the tunnel
// module, started in a network namespace of the test's own when it may make one, a test social
// node with a real user store and book, the relay's contacts control over the book's repository,
// and its peer tunnels started on a temporary download folder. Befriend makes two users mutual
// contacts and tells each where the other's device is.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/contacts_repository.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"
#include "tests/qmx_net/fabric/namespace_thread.h"
#include "tests/qmx_vyra/support/fake_social_node.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_watch.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace peer_tunnels_test
{
struct PeerUser
{
    explicit PeerUser(uint8_t seed) : social(seed), book(social), repository(book, social)
    {
        social.control = &control;
        control.SetRepository(&repository);
        social.on_contact_points = [this](bool)
        { control.UpdateContactPoints(social.GetNetworkTime(), true); };
    }
    ~PeerUser()
    {
        tunnels.Term();
        book.Term();
        control.Term();
        control.SetRepository(nullptr);
    }
    bool Start(jxq::NetworkServiceCore* network, uint8_t device_byte)
    {
        std::memset(device.Bytes, device_byte, sizeof(device.Bytes));
        core = network;
        social.core = network;
        social.network_time = network->GetNetworkTime();
        return book.Init(true, 0) && tunnels.Init(downloads.c_str(), Device());
    }
    jxq::MultiLinkTunnels& Mlt() { return *core->GetMultiLinkTunnels(); }
    // The core runs no DHT: the device's address is the test's.
    jxq::DhtAddress Device() const { return device; }
    // The access points other nodes reach this one by.
    jxq::NodeAccessPoints AccessPoints() const
    {
        jxq::NodeAccessPoints aps{};
        (void)core->GetNodeAccessPoints(aps, ~0u, 1);
        return aps;
    }
    osn::ContactUser* Person(osn_contact handle)
    {
        return const_cast<osn::ContactUser*>(static_cast<const osn::ContactUser*>(book.GetContact(handle)));
    }

    vyra_testing::FakeSocialNode social;
    jxq::MrcContactsControl control;
    osn::Contacts book;
    osn::ContactsRepository repository;
    testing_support::TempFolder folder;
    std::string downloads = std::string(folder / "downloads");
    osn::PeerTunnelsCore tunnels{social, book};
    jxq::NetworkServiceCore* core = nullptr;
    jxq::DhtAddress device{};
};

class PeerWorld
{
public:
    // One user per seed; users of one seed are devices of one account.
    explicit PeerWorld(std::vector<uint8_t> seeds = {0x31, 0x32})
    {
        const uint32_t count = uint32_t(seeds.size());
        if(_ns.Unshared() && !_SetUpNamespace())
            return;
        for(uint8_t seed : seeds)
            users.push_back(std::make_unique<PeerUser>(seed));
        _started = _ns.Run(
            [&]
            {
                for(uint32_t i = 0; i < count; i++)
                {
                    _cores.push_back(std::make_unique<jxq::NetworkServiceCore>());
                    if(!_cores.back()->Start(std::string(1, char('a' + i)), 0, {}, jxq::NETSVC_MLT, {},
                                             nullptr, 0))
                        return false;
                }
                return true;
            });
        for(uint32_t i = 0; _started && i < count; i++)
            _started = users[i]->Start(_cores[i].get(), uint8_t(0xD0 + i));
    }
    ~PeerWorld()
    {
        for(auto& user : users)
            user->tunnels.Term();
        _ns.Run([&] { _cores.clear(); });
        users.clear();
        os::DelayedGarbageCollection::Flush();
    }
    PeerWorld(const PeerWorld&) = delete;
    PeerWorld& operator=(const PeerWorld&) = delete;

    bool Started() const { return _started; }
    PeerUser& operator[](size_t i) { return *users[i]; }

    // Each adds the other, both are mutual, and each knows where the other's device is. The
    // handles, a's of b first.
    static std::pair<osn_contact, osn_contact> Befriend(PeerUser& a, PeerUser& b, bool mutual = true)
    {
        const osn_contact b_at_a = Add(a, b, mutual);
        const osn_contact a_at_b = Add(b, a, mutual);
        a.tunnels.OnAccessPointsObserved(b_at_a, b.Device(), b.AccessPoints(), 1);
        b.tunnels.OnAccessPointsObserved(a_at_b, a.Device(), a.AccessPoints(), 1);
        return {b_at_a, a_at_b};
    }
    static osn_contact Add(PeerUser& at, PeerUser& whom, bool mutual)
    {
        jxq::PublicKey address, data_key;
        std::memcpy(address.Bytes, whom.social.GetMyAddress().Bytes, 32);
        data_key = whom.social.GetDataKey(osn::DATA_KEY_PUBLIC_DATA);
        const osn_contact handle = at.book.AddUserByAddress(address, data_key, {});
        if(osn::ContactUser* person = at.Person(handle); person && mutual)
            person->SetRelationship(person->GetRelationship() | jxq::MRC_RELATION_MUTUAL);
        at.control.UpdateContactPoints(at.social.GetNetworkTime(), true);
        return handle;
    }

    std::vector<std::unique_ptr<PeerUser>> users;

private:
    bool _SetUpNamespace()
    {
        return _ns.Sh("ip link set lo up") && _ns.Sh("ip link add q0 type veth peer name q1") &&
               _ns.Sh("ip addr add 10.99.0.1/24 dev q0") && _ns.Sh("ip link set q0 up") &&
               _ns.Sh("ip link set q1 up");
    }

    fabric::NamespaceThread _ns;
    std::vector<std::unique_ptr<jxq::NetworkServiceCore>> _cores;
    bool _started = false;
};
} // namespace peer_tunnels_test
