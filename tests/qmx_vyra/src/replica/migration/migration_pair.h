#pragma once
// Two devices on two cores of the datagram fabric (10.0.1.1 and 10.0.1.2) with the tunnel module,
// stepped in whole seconds, each second ending with both migrations' tick; and a stand-in for an
// old device that opens the migration tunnel of a link itself and sends what a test makes.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/replica/migration/migration_messages.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/src/replica/migration/migration_device.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace migration_test
{
// What the stand-in hears on its tunnel.
class RawPeer final : public jxq::MLT_TunnelEventHandler
{
public:
    void OnAttach(jxq::MLT_TUNNEL_HANDLE) override {}
    void OnDetach(jxq::MLT_TUNNEL_HANDLE) override {}
    void OnMessageReceived(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _received.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _received;
    }

private:
    std::mutex _lock;
    std::vector<std::string> _received;
};

struct FabricPair
{
    explicit FabricPair(uint64_t seed = 7, double loss = 0) : net(seed)
    {
        net.Defaults().loss = loss;
        started = old_core.Start("old", 5000, {}, jxq::NETSVC_MLT) &&
                  new_core.Start("new", 5000, {}, jxq::NETSVC_MLT);
    }
    ~FabricPair()
    {
        old_device.migration.Term();
        new_device.migration.Term();
        old_core.Stop();
        new_core.Stop();
    }

    // Each second: the fabric's traffic and ticks, then both migrations' tick.
    void RunSeconds(uint32_t seconds)
    {
        for(uint32_t i = 0; i < seconds; i++)
        {
            net.Run(1000);
            old_device.migration.OnTick();
            new_device.migration.OnTick();
        }
    }
    // Until the condition holds, at most `seconds`.
    template <typename Condition> bool RunUntil(Condition holds, uint32_t seconds = 30)
    {
        for(uint32_t i = 0; i < seconds && !holds(); i++)
            RunSeconds(1);
        return holds();
    }
    // The new device shows its link and the old device reads it.
    bool Connect(int mode)
    {
        std::string link;
        return new_device.migration.InitAsNewDevice(link) &&
               old_device.migration.InitAsOldDevice(rt::String_Ref(link), mode);
    }

    // The stand-in opens the link's tunnel from the old core; messages go through Send.
    bool OpenRaw(RawPeer& peer)
    {
        std::string link;
        osn::QRLinks::Migrate offer;
        if(!new_device.migration.InitAsNewDevice(link) ||
           !osn::QRLinks::ParseMigrate(rt::String_Ref(link), offer))
            return false;
        jxq::MLT_TunnelCreateInfo info;
        info.app_id = osn::MigrationCore::APP_ID;
        (void)ext::ipp::Sha256(offer.Token, sizeof(offer.Token), info.tunnel_uid.Bytes);
        std::memcpy(info.cipher_key.Bytes, offer.Token, sizeof(offer.Token));
        info.event_handler = &peer;
        raw = old_core.GetMultiLinkTunnels()->OpenTunnel(info, offer.AccessPoints, rt::String_Ref());
        return raw.IsValid() &&
               RunUntil([&] { return old_core.GetMultiLinkTunnels()->IsTunnelConnected(raw); });
    }
    void Send(const std::string& message)
    {
        sent.push_back(message);
        ASSERT_TRUE(old_core.GetMultiLinkTunnels()->SendTunnelMessage(
            raw, reinterpret_cast<const uint8_t*>(sent.back().data()), uint32_t(message.size()), nullptr, 1));
        RunSeconds(1);
    }
    template <typename Message> void Send(const Message& message)
    {
        Send(std::string(reinterpret_cast<const char*>(&message), sizeof(message)));
    }

    fabric::Fabric net;
    fabric::Host& old_host = net.AddHost({"10.0.1.1/24"});
    fabric::Host& new_host = net.AddHost({"10.0.1.2/24"});
    jxq::NetworkServiceCore& old_core = net.AddCore(old_host);
    jxq::NetworkServiceCore& new_core = net.AddCore(new_host);
    bool started = false;
    Device old_device{old_core}, new_device{new_core};
    jxq::MLT_TUNNEL_HANDLE raw;
    std::list<std::string> sent; // lent to the tunnel until it is closed
};

// The announcement of an account as an old device sends it.
inline osn::MigrationAnnounce AnnounceOf(const AccountKeys& keys, uint8_t mode = 1)
{
    osn::MigrationAnnounce a{};
    a.type = osn::MIGRATION_ANNOUNCE;
    a.mode = mode;
    std::memcpy(a.address, keys.address.Bytes, 32);
    std::memcpy(a.public_data, keys.public_data.Bytes, 32);
    std::memcpy(a.private_info, keys.private_info.Bytes, 32);
    osn::SetAnnouncedName(a, "Ann");
    return a;
}

// The record of the account of seed_byte, with one view.
inline std::unique_ptr<osn::MigrationRecord> RecordOf(uint8_t seed_byte)
{
    auto message = std::make_unique<osn::MigrationRecord>();
    std::memset(static_cast<void*>(message.get()), 0, sizeof(*message));
    message->type = osn::MIGRATION_RECORD;
    jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(seed_byte);
    std::memcpy(message->record.address, AccountKeys(seed_byte).address.Bytes, 32);
    std::memcpy(message->record.seed, seed.Bytes, sizeof(message->record.seed));
    message->record.count = 1;
    message->record.passcodes[0].hash = local_user_testing::Hash("main");
    return message;
}
} // namespace migration_test
