// The devices of one account telling each other about themselves, through a host that carries
// each broadcast to the others at once.
#include "qmx_vyra/src/replica/my_devices/my_devices.h"

#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

using namespace osn;

namespace
{
// Connects several device lists through an in-memory network and checks what they make of each
// other's packets. A Device is the host of its MyDevices; its Broadcast logs the packet and calls
// OnPacket on the other devices directly, so the receivers have reacted by the time a sending call
// returns. The devices read one clock in Network, which moves only when a test adds to it, and
// that makes the age of a record exact. Tests therefore advance the clock between actions whose
// order matters, then look at the list, the pushed events or the log of sent packets.
const uint8_t SECRET[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};

struct Network;

// A host that records what its device list asks of it, so that tests can count events, observed
// access points and cleared automatic sign-ins. The network is only referred to and has to outlive
// the device.
struct Device final : DeviceSyncHost
{
    Device(Network& net, uint8_t id_byte);
    ~Device() { devices.Stop(); }

    int64_t GetNetworkTime() const override;
    ext::RocksDB* GetRuntimeStore() override { return &runtime; }
    void Broadcast(const std::string& packet) override;
    void PushEvent(osn_event event) override { events.push_back(event); }
    void OnAccessPointsObserved(const jxq::DhtAddress& device, const jxq::NodeAccessPoints& aps,
                                int64_t time) override
    {
        // Byte 3 is where GetNodeAccessPoints puts the sender's id byte, so a test can tell whose
        // access points came.
        seen_aps.push_back({device, aps.Bytes[3], time});
    }
    bool GetNodeAccessPoints(jxq::NodeAccessPoints& out) override
    {
        out = jxq::NodeAccessPoints{};
        out.Bytes[1] = 1; // one local IPv4 endpoint
        out.Bytes[3] = id.Bytes[0];
        return true;
    }
    void ClearAutoLogin() override { auto_login_cleared++; }

    struct Observed
    {
        jxq::DhtAddress device;
        uint8_t first_byte;
        int64_t time;
    };
    Network& net;
    jxq::DhtAddress id;
    testing_support::TempFolder folder;
    ext::RocksStorage store;
    ext::RocksDB runtime;
    std::vector<osn_event> events;
    std::vector<Observed> seen_aps;
    int auto_login_cleared = 0;
    // Last, so that the store and the records of events exist before the device list and are still
    // there while it is destroyed.
    MyDevices devices{*this};
};

struct Network
{
    int64_t now = 1'700'000'000'000;
    std::vector<Device*> devices;
    std::vector<std::string> sent;
};

// Opens the store, takes the database from it and starts the list, in that order. The device joins
// the network at the very end, so it hears only broadcasts made after it is complete.
Device::Device(Network& network, uint8_t id_byte) : net(network)
{
    std::memset(id.Bytes, id_byte, 20);
    EXPECT_TRUE(store.Open((folder / "db").c_str()));
    runtime = store.Get("runtime", true);
    OwnDevice own;
    own.id = id;
    own.sign_in_time = net.now - 1000;
    own.model = osne_device_linux_desktop;
    devices.Start(SECRET, own);
    net.devices.push_back(this);
}

int64_t Device::GetNetworkTime() const { return net.now; }

void Device::Broadcast(const std::string& packet)
{
    // Logged before delivery and whether or not anyone listens, so the log's size counts sends,
    // not receipts.
    net.sent.push_back(packet);
    for(Device* other : net.devices)
        if(other != this)
            (void)other->devices.OnPacket(packet.data(), uint32_t(packet.size()));
}

// Builds the info packet of a device that does not exist, for any time or model. The record's time
// is in bytes 0 to 5, the id in 6 to 25, a second time, 5 s earlier, starts at 26, and the model
// is byte 41. The packet is sealed with the shared secret, so whether it is accepted depends on
// its contents alone.
std::string Info(int64_t time, uint8_t id_byte, uint8_t model = 1)
{
    std::string record(DEVICE_INFO_SIZE, '\0');
    PutDeviceTime(reinterpret_cast<uint8_t*>(record.data()), time);
    std::memset(record.data() + 6, id_byte, 20);
    PutDeviceTime(reinterpret_cast<uint8_t*>(record.data()) + 26, time - 5000);
    record[41] = char(model);
    return ComposeDevicePacket(DEVICE_INFO, record.data(), uint32_t(record.size()), SECRET);
}

jxq::DhtAddress Id(uint8_t byte)
{
    jxq::DhtAddress id;
    std::memset(id.Bytes, byte, 20);
    return id;
}
} // namespace

TEST(DevicePackets, SizesAndSecondByteFollowTheirType)
{
    uint8_t action[DEVICE_ACTION_SIZE] = {};
    const std::string info = Info(1'000'000, 1);
    EXPECT_EQ(info.size(), 182u);
    // The three types differ in the high half of this byte, 1, 3 and 4, and share the low half, 6.
    EXPECT_EQ(uint8_t(info[1]), 0x16);
    const std::string logout = ComposeDevicePacket(DEVICE_LOGOUT, action, sizeof(action), SECRET);
    const std::string archive = ComposeDevicePacket(DEVICE_ARCHIVE, action, sizeof(action), SECRET);
    EXPECT_EQ(logout.size(), 38u);
    EXPECT_EQ(uint8_t(logout[1]), 0x36);
    EXPECT_EQ(uint8_t(archive[1]), 0x46);
    DevicePacketType type;
    std::string body;
    ASSERT_TRUE(OpenDevicePacket(info.data(), uint32_t(info.size()), SECRET, type, body));
    EXPECT_EQ(type, DEVICE_INFO);
    EXPECT_EQ(body.size(), DEVICE_INFO_SIZE);
    // One changed ciphertext byte, another key, a cut packet or a wrong size for the type: dropped.
    for(size_t at : {6u, 100u, 181u})
    {
        std::string changed = info;
        changed[at] ^= 1;
        EXPECT_FALSE(OpenDevicePacket(changed.data(), uint32_t(changed.size()), SECRET, type, body)) << at;
    }
    uint8_t other[32] = {1};
    EXPECT_FALSE(OpenDevicePacket(info.data(), uint32_t(info.size()), other, type, body));
    EXPECT_FALSE(OpenDevicePacket(info.data(), 181, SECRET, type, body));
    std::string mislabelled = info;
    // 0x36 is the logout's byte, and a logout is 38 bytes long, so 182 bytes under that label are
    // refused.
    mislabelled[1] = 0x36;
    EXPECT_FALSE(OpenDevicePacket(mislabelled.data(), uint32_t(mislabelled.size()), SECRET, type, body));
}

TEST(MyDevices, ThreeDevicesListEachOtherThisOneFirst)
{
    Network net;
    // The broadcasts go out in the order a, c, b, unlike the order of creation, so the list's
    // order must come from the times seen.
    Device a(net, 0xA1), b(net, 0xB2), c(net, 0xC3);
    a.devices._Broadcast();
    net.now += 100; // times travel in 32 ms units
    c.devices._Broadcast();
    net.now += 100; // times travel in 32 ms units
    b.devices._Broadcast();
    std::vector<osn_device_info> list;
    b.devices.Populate(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].device_id[0], 0xB2);
    // State 100 marks the device that is asking; the others are 1 when online, 0 when offline, 2
    // when signed out and 3 when archived.
    EXPECT_EQ(list[0].state, 100);
    EXPECT_EQ(list[1].device_id[0], 0xC3); // the most recently seen first
    EXPECT_EQ(list[2].device_id[0], 0xA1);
    EXPECT_EQ(list[1].state, 1);
    EXPECT_EQ(list[0].version_minor, 61);
    EXPECT_EQ(uint16_t(list[0].version_build), 738); // a packed field, copied
    EXPECT_EQ(list[0].model, osne_device_linux_desktop);
    EXPECT_EQ(b.devices.GetOnlineCount(), 3u);
    // Each learned where the others are.
    ASSERT_EQ(b.seen_aps.size(), 3u);
    EXPECT_EQ(b.seen_aps[0].device, a.id);
    EXPECT_EQ(b.seen_aps[0].first_byte, 0xA1);
    // One for a and one for c as they appear; b's own broadcast adds none.
    EXPECT_EQ(std::count(b.events.begin(), b.events.end(), osne_event_my_device_state_changed), 2);

    // Silent for 15 s: offline, and the count drops.
    net.now += MyDevices::ONLINE_MS;
    // The tick is what notices the silence. b has not broadcast since either, so even its own
    // record is too old and the count is 0, not 1.
    b.devices.OnTick(10);
    EXPECT_EQ(b.devices.GetOnlineCount(), 0u);
    b.devices.Populate(list);
    EXPECT_EQ(list[1].state, 0);
}

TEST(MyDevices, StaleRepeatedAndFutureRecordsAreDropped)
{
    Network net;
    Device b(net, 0xB2);
    // Accepted as the first record from this id; its time is what the repeat and the older record
    // below are measured against.
    const std::string first = Info(net.now, 0x11);
    EXPECT_TRUE(b.devices.OnPacket(first.data(), uint32_t(first.size())));
    EXPECT_EQ(b.events.size(), 1u);
    EXPECT_FALSE(b.devices.OnPacket(first.data(), uint32_t(first.size()))); // the same time again
    const std::string older = Info(net.now - 1000, 0x11);
    EXPECT_FALSE(b.devices.OnPacket(older.data(), uint32_t(older.size())));
    // The 100 ms put the record clearly beyond the permitted lead even after its time is rounded
    // to 32 ms units.
    const std::string future = Info(net.now + MyDevices::FUTURE_MS + 100, 0x22);
    EXPECT_FALSE(b.devices.OnPacket(future.data(), uint32_t(future.size())));
    // The time and id are acceptable here, so the model number 70 is the only reason to drop it.
    const std::string bad_model = Info(net.now, 0x33, 70);
    EXPECT_FALSE(b.devices.OnPacket(bad_model.data(), uint32_t(bad_model.size())));
    EXPECT_EQ(b.events.size(), 1u);
    osn_device_info info;
    // A refused record leaves no entry behind, not even an offline one.
    EXPECT_FALSE(b.devices.GetDeviceInfo(Id(0x22), info));
}

TEST(MyDevices, ARemoteLogoutSignsADeviceOutOnceAnHour)
{
    Network net;
    Device a(net, 0xA1), b(net, 0xB2);
    a.devices._Broadcast();
    b.devices.RemoteLogout(b.id); // its own id: nothing
    // The two packets are a's own info and access points, so the call with b's own id sent
    // nothing.
    EXPECT_TRUE(net.sent.size() == 2);
    net.now += 100; // times travel in 32 ms units
    // a receives the logout within this call, tells its pages and clears its automatic sign-in
    // before the call returns.
    b.devices.RemoteLogout(a.id);
    EXPECT_EQ(std::count(a.events.begin(), a.events.end(), osne_event_my_device_remote_logout), 1);
    EXPECT_EQ(a.auto_login_cleared, 1);
    net.now += 60'000;
    b.devices.RemoteLogout(a.id); // within the hour
    EXPECT_EQ(std::count(a.events.begin(), a.events.end(), osne_event_my_device_remote_logout), 1);
    // This comes on top of the 60 s already passed, so the interval is over whether it is counted
    // from the first request or from the one that was held back.
    net.now += MyDevices::LOGOUT_REPEAT_MS + 100; // an hour after the last logout action
    b.devices.RemoteLogout(a.id);
    EXPECT_EQ(std::count(a.events.begin(), a.events.end(), osne_event_my_device_remote_logout), 2);
    // b lists a as signed out while it still talks.
    a.devices._Broadcast();
    std::vector<osn_device_info> list;
    b.devices.Populate(list);
    ASSERT_EQ(list.size(), 1u); // b itself never broadcast: a alone
    // A newer record from a does not undo the logout, because its sign-in time is unchanged.
    EXPECT_EQ(list[0].state, 2);
}

TEST(MyDevices, AnArchivedDeviceLeavesTheListUntilItSendsANewerRecord)
{
    Network net;
    Device a(net, 0xA1), b(net, 0xB2);
    a.devices._Broadcast();
    b.devices._Broadcast();
    // The archive action has to be later than a's last record, or the two times could fall into
    // the same unit.
    net.now += 100; // times travel in 32 ms units
    b.devices.Archive(a.id);
    std::vector<osn_device_info> list;
    b.devices.Populate(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, 100);
    osn_device_info info;
    // Archiving hides the device from the list but keeps its record, so a lookup by id still finds
    // it, with state 3.
    ASSERT_TRUE(b.devices.GetDeviceInfo(a.id, info));
    EXPECT_EQ(info.state, 3);
    // a returns only with a record newer than the archive action, so the clock moves on before it
    // broadcasts.
    net.now += 100; // times travel in 32 ms units
    a.devices._Broadcast();
    b.devices.Populate(list);
    EXPECT_EQ(list.size(), 2u);
}

TEST(MyDevices, StoppingWhilePacketsArriveIsSafe)
{
    Network net;
    Device b(net, 0xB2);
    const std::string packet = Info(net.now, 0x11);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::thread feeder(
        [&]
        {
            // The feeder does not pause, so packets arrive before, during and after the restarts;
            // OnPacket's answer is ignored because a stopped list may refuse them.
            while(!done.load())
            {
                (void)b.devices.OnPacket(packet.data(), uint32_t(packet.size()));
                delivered++;
            }
        });
    OwnDevice own;
    // The same id is used at each restart, so the list comes back as the same device.
    own.id = b.id;
    for(int round = 0; round < 200; round++)
    {
        b.devices.Stop();
        b.devices.Start(SECRET, own);
    }
    ASSERT_TRUE(testing_support::WaitUntil([&] { return delivered.load() > 0; }));
    done = true;
    feeder.join();
    EXPECT_TRUE(b.devices.IsRunning());
}

TEST(MyDevices, AWakeUpBroadcastsAtOnceAndKeepsTheListForOneMoreRound)
{
    Network net;
    Device a(net, 0xA1), b(net, 0xB2);
    a.devices._Broadcast();
    b.devices._Broadcast();
    // By now a has been silent for the whole online period and would be dropped by an ordinary
    // round.
    net.now += MyDevices::ONLINE_MS;
    // Taken just before the wake-up, so the difference counts only what Awaken sends. a receives
    // those packets but does not answer, which keeps it at two.
    const size_t sent = net.sent.size();
    b.devices.Awaken();
    EXPECT_EQ(net.sent.size(), sent + 2) << "its info and access points";
    // The round after the wake-up keeps a, silent while b slept; the next one drops it and
    // tells the pages.
    auto changes = [&]
    { return std::count(b.events.begin(), b.events.end(), osne_event_my_device_state_changed); };
    const auto before = changes();
    // A change event is pushed when a device goes offline, so an unchanged count means that a is
    // still kept as online.
    b.devices.OnTick(10);
    EXPECT_EQ(changes(), before);
    b.devices.OnTick(20);
    EXPECT_EQ(changes(), before + 1);
    b.devices.Stop();
    b.devices.Awaken();
    // The total is still the one from the wake-up, so the rounds at 10 and 20 broadcast nothing
    // either.
    EXPECT_EQ(net.sent.size(), sent + 2) << "stopped, it sends nothing";
}

TEST(MyDevices, TheReportListsEachDeviceWithItsStateButNotTheArchivedOnes)
{
    Network net;
    Device a(net, 0xA1), b(net, 0xB2), c(net, 0xC3), d(net, 0xD4);
    for(Device* device : {&a, &b, &c, &d})
        device->devices._Broadcast();
    net.now += 100; // times travel in 32 ms units
    // The logout and the archive are both later than the first broadcasts, so they take precedence
    // over those records.
    b.devices.RemoteLogout(c.id);
    b.devices.Archive(d.id);
    net.now += 100;
    // c talks again after its logout and must still be shown as LOGOUT, not ON.
    c.devices._Broadcast();
    rt::String report;
    b.devices.GetStateReport(report);
    const std::string text(report.Begin(), report.GetLength());
    std::vector<osn_device_info> list;
    b.devices.Populate(list);
    ASSERT_EQ(list.size(), 3u);
    // The devices run in one process, so they share user, host, model and version, and b's own
    // entry supplies the names for every expected line. The bracket closed here is opened in
    // entry().
    const std::string names =
        std::string(list[0].user_name) + "/" + list[0].host_name + "/linux_desktop] v0.61.738";
    auto entry = [&](uint8_t id_byte, const char* state)
    {
        // Two hex digits and the terminating zero; repeated 20 times they give the 40 digits of an
        // id whose bytes are equal.
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", id_byte);
        std::string id;
        for(int i = 0; i < 20; i++)
            id += digits;
        return "<" + id + "> " + state + " [" + names + "\n           ";
    };
    EXPECT_NE(text.find(entry(0xB2, "ON")), std::string::npos) << text;
    EXPECT_NE(text.find(entry(0xA1, "ON")), std::string::npos) << text;
    EXPECT_NE(text.find(entry(0xC3, "LOGOUT")), std::string::npos) << text;
    EXPECT_EQ(text.find("<d4d4"), std::string::npos) << "archived";
    // Only the form of the times is checked, since their text depends on the local time zone.
    // Three matches mean one for each listed device and none for the archived one.
    const std::regex times(R"( SEEN=\d\d/\d\d \d\d:\d\d:\d\d LOGIN=\d\d/\d\d \d\d:\d\d:\d\d\r\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), times), std::sregex_iterator()), 3)
        << text;

    // Silent for 15 s, the others are off; this device says how recent its own record is.
    net.now += MyDevices::ONLINE_MS;
    rt::String second;
    b.devices.GetStateReport(second);
    const std::string later(second.Begin(), second.GetLength());
    EXPECT_NE(later.find(entry(0xA1, "OFF")), std::string::npos) << later;
    // The report goes by the age of the record, so b shows itself as OFF, while Populate gives the
    // device that asks state 100.
    EXPECT_NE(later.find(entry(0xB2, "OFF")), std::string::npos) << later;
}
