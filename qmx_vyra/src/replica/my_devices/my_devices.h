#pragma once
// osn::MyDevices: the devices on which the signed-in account runs, as they tell each other in 'M'
// packets (device_sync_packet.h) under the account's device secret: who they are (0x10), where
// they can be reached (0x20, handed to the peer tunnels), and a remote logout (0x30) or archive
// (0x40) of one of them. The newest time seen per (type, device) drops stale and repeated
// packets; the newest record and action times are kept in the user store's "runtime" family under
// "mdev" + type + device, so the list survives restarts.
//
// A record more than 30 s ahead of the network time is ignored, so a fast clock cannot pin a
// device online. A remote logout of this device takes effect only once an hour and only when it
// is later than this device's sign-in.
//
// The swarm through which the packets travel is the host's (DeviceSyncHost): it broadcasts what
// this object composes and hands it every 'M' packet it receives.
//
// After a wake-up (Awaken) the device tells the others at once and skips one expiry round, as
// the others' packets sent while it slept never came.
//
// Threads: packets on receive threads, the tick on the ticking thread, the C calls and the
// report on callers' threads; the seen map and the own record under one lock.
// On failure: bad packets are dropped silently; the calls of a stopped object do nothing.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/node_access_points.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "qmx_vyra/src/nodes/user_devices.h"
#include "qmx_vyra/src/replica/my_devices/device_sync_packet.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace osn
{
class DeviceSyncHost
{
public:
    virtual int64_t GetNetworkTime() const = 0;
    // The user store's "runtime" family; null while closed.
    virtual ext::RocksDB* GetRuntimeStore() = 0;
    virtual void Broadcast(const std::string& packet) = 0;
    virtual void PushEvent(osn_event event) = 0;
    virtual void OnAccessPointsObserved(const jxq::DhtAddress& device, const jxq::NodeAccessPoints& aps,
                                        int64_t time) = 0;
    virtual bool GetNodeAccessPoints(jxq::NodeAccessPoints& out) = 0;
    // Automatic sign-in is cleared for every user.
    virtual void ClearAutoLogin() = 0;

protected:
    ~DeviceSyncHost() = default;
};

// The own device as the info record tells it; the node fills it at the start.
struct OwnDevice
{
    jxq::DhtAddress id{};
    int64_t sign_in_time = 0;
    uint16_t location = 0;
    uint8_t locale = 0, model = 0;
};

class MyDevices final : public UserDevices
{
public:
    static constexpr int64_t ONLINE_MS = 15000;
    static constexpr int64_t FUTURE_MS = 30000;
    static constexpr int64_t LOGOUT_REPEAT_MS = 3600000;

    explicit MyDevices(DeviceSyncHost& host) : _host(host) {}
    ~MyDevices() { Stop(); }

    // The 32-byte device secret every device of the account derives alike.
    void Start(const uint8_t secret[32], const OwnDevice& own);
    void Stop();
    bool IsRunning() const;
    // Every 50th tick a broadcast, every 10th the expiry of silent devices.
    void OnTick(uint32_t tick);
    void _Broadcast();
    // A received 'M' packet; false when dropped.
    bool OnPacket(const void* data, uint32_t length);
    // This device's two packets, for the host to send to a new peer of the swarm.
    std::vector<std::string> ComposeSyncPackets();
    // The device woke up: broadcast now and keep the list as it is for one more second.
    void Awaken();
    // One entry per listed device for the console: "<id> ON|LOGOUT|OFF [user/host/model] vX.Y.Z",
    // then on an indented line its place, last-seen and sign-in times (local "MM/DD hh:mm:ss").
    void GetStateReport(rt::String& out) const;

    // UserDevices.
    void Populate(std::vector<osn_device_info>& out) const override;
    bool GetDeviceInfo(const jxq::DhtAddress& device, osn_device_info& out) const override;
    void Archive(const jxq::DhtAddress& device) override { _Act(DEVICE_ARCHIVE, device); }
    void RemoteLogout(const jxq::DhtAddress& device) override { _Act(DEVICE_LOGOUT, device); }
    uint32_t GetOnlineCount() const override;

private:
    using PacketKey = std::pair<uint32_t, jxq::DhtAddress>;

    DeviceSyncHost& _host;
    uint8_t _secret[32] = {};
    bool _running = false;
    bool _awakened = false; // the next expiry round is skipped
    OwnDevice _own;
    std::map<PacketKey, int64_t> _seen;
    mutable os::CriticalSection _lock;

    std::string _ComposeInfo();
    std::string _ComposeAccess();
    std::vector<std::string> _ComposeSyncPackets(std::string& info, std::string& access);
    void _Act(DevicePacketType type, const jxq::DhtAddress& device);
    bool _OnInfo(const std::string& body);
    bool _OnAccess(const std::string& body);
    bool _OnAction(DevicePacketType type, const std::string& body);
    // The entry takes the time when it is newer; the previous time (0 when none) or -1 when not.
    int64_t _Advance(uint32_t type, const jxq::DhtAddress& device, int64_t time);
    // 1 online, 2 online but signed out, 0 offline, by the record's age and the logout time.
    uint8_t _SeenState(const osn_device_info& device, int64_t logout) const;
    bool _FillInfo(const std::string& record, osn_device_info& out, int64_t& logout, int64_t& archive) const;
};

std::string DeviceStoreKey(uint8_t type, const jxq::DhtAddress& device);
} // namespace osn
