// Cores on real sockets in network namespaces the test makes itself: each core lives on a
// thread that has a namespace of its own (a namespace belongs to a thread, and the threads a core
// starts inherit it), joined by veth pairs to a bridge in a hub namespace. The test thread never
// leaves its own namespace, and the namespaces vanish with their threads. Needs root and
// iproute2; skips, saying why, where it cannot.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
using fabric::Endpoint;
using fabric::EventRecorder;
using fabric::PacketRecorder;

constexpr auto WAIT = std::chrono::seconds(20);
constexpr uint16_t PORT = 5000;

// A thread in a network namespace of its own, running what it is given.
class NamespaceThread
{
public:
    NamespaceThread() : _thread([this] { _Loop(); }) { _ready.get_future().wait(); }
    ~NamespaceThread()
    {
        Run([this] { _done = true; });
        _thread.join();
    }

    bool Unshared() const { return _unshared; }
    pid_t Tid() const { return _tid; }

    template <typename F> auto Run(F&& f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::forward<F>(f));
        auto result = task.get_future();
        {
            std::lock_guard<std::mutex> hold(_lock);
            _tasks.emplace_back([&task] { task(); });
        }
        _posted.notify_all();
        return result.get();
    }
    // A shell command run inside the namespace; true when it succeeded.
    bool Sh(const std::string& command)
    {
        return Run([&] { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; });
    }

private:
    std::promise<void> _ready;
    bool _unshared = false;
    pid_t _tid = 0;
    bool _done = false;
    std::mutex _lock;
    std::condition_variable _posted;
    std::deque<std::function<void()>> _tasks;
    std::thread _thread;

    void _Loop()
    {
        _unshared = unshare(CLONE_NEWNET) == 0;
        _tid = pid_t(syscall(SYS_gettid));
        _ready.set_value();
        while(!_done)
        {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> hold(_lock);
                _posted.wait(hold, [&] { return !_tasks.empty(); });
                task = std::move(_tasks.front());
                _tasks.pop_front();
            }
            task();
        }
    }
};

// One core on its namespace thread, joined to the hub by veth<name> (hub side) and peer<name>.
struct Node
{
    NamespaceThread ns;
    std::unique_ptr<jxq::NetworkServiceCore> core;
    std::string name, v4, v6;
};

class Namespaces : public ::testing::Test
{
protected:
    NamespaceThread hub;
    Node nodes[3];

    void SetUp() override
    {
        if(geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        if(!hub.Unshared())
            GTEST_SKIP() << "unshare(CLONE_NEWNET) refused: no network namespaces here";
        if(!hub.Sh("ip link add br0 type bridge") || !hub.Sh("ip link set br0 up"))
            GTEST_SKIP() << "iproute2 cannot make a bridge here";
        const char* names[3] = {"a", "b", "c"};
        for(int i = 0; i < 3; i++)
        {
            Node& n = nodes[i];
            n.name = names[i];
            n.v4 = "10.77.0." + std::to_string(i + 1);
            n.v6 = "fd77::" + std::to_string(i + 1);
            ASSERT_TRUE(n.ns.Unshared());
            std::string veth = "veth" + n.name, peer = "peer" + n.name;
            ASSERT_TRUE(hub.Sh("ip link add " + veth + " type veth peer name " + peer + " netns " +
                               std::to_string(n.ns.Tid())));
            ASSERT_TRUE(hub.Sh("ip link set " + veth + " master br0 up"));
            ASSERT_TRUE(n.ns.Sh("ip link set " + peer + " up"));
            ASSERT_TRUE(n.ns.Sh("ip -6 addr add " + n.v6 + "/64 dev " + peer + " nodad"));
        }
    }
    void TearDown() override
    {
        for(Node& n : nodes)
            if(n.core)
                n.ns.Run([&] { n.core.reset(); });
    }
    void StartCore(Node& n, uint32_t mask)
    {
        n.ns.Run(
            [&]
            {
                n.core = std::make_unique<jxq::NetworkServiceCore>();
                ASSERT_TRUE(n.core->Start(n.name, PORT, {}, mask));
            });
    }
    bool AddressV4(Node& n, bool add)
    {
        return n.ns.Sh(std::string("ip addr ") + (add ? "add " : "del ") + n.v4 + "/24 dev peer" + n.name);
    }
};

TEST_F(Namespaces, StatesFollowAnAddressAndCoresRelay)
{
    EventRecorder events;
    StartCore(nodes[0], 0);
    StartCore(nodes[1], jxq::NETSVC_PBC);
    StartCore(nodes[2], 0);
    for(Node& n : nodes)
        EXPECT_EQ(n.core->GetConnectionState(), jxq::NETWORK_DISCONNECTED) << n.name;

    for(Node& n : nodes)
        ASSERT_TRUE(AddressV4(n, true));
    auto all_intranet = [&]
    {
        return std::all_of(std::begin(nodes), std::end(nodes),
                           [](Node& n) { return n.core->GetConnectionState() == jxq::NETWORK_INTRANET; });
    };
    ASSERT_TRUE(events.WaitUntil(all_intranet, WAIT));

    PacketRecorder at_c;
    at_c.BindTo(*nodes[2].core, 'd');
    jxq::NetworkServiceCore& a = *nodes[0].core;
    size_t expected = 0;
    for(bool v6 : {false, true})
        for(bool via_v6 : {false, true})
        {
            jxq::PacketBuf<2016, 32> packet;
            packet.Append("drelayed", 8);
            jxq::NetworkAddress to = v6 ? Endpoint(nodes[2].v6, PORT + 1) : Endpoint(nodes[2].v4, PORT);
            jxq::NetworkAddress via = via_v6 ? Endpoint(nodes[1].v6, PORT + 1) : Endpoint(nodes[1].v4, PORT);
            ASSERT_TRUE(a.Send(packet, to, via, 0));
            ASSERT_TRUE(at_c.WaitFor(++expected, WAIT)) << v6 << via_v6;
            auto got = at_c.Packets().back();
            EXPECT_EQ(got.bytes, "drelayed");
            EXPECT_EQ(got.sender, via_v6 ? Endpoint(nodes[0].v6, PORT + 1) : Endpoint(nodes[0].v4, PORT));
            EXPECT_EQ(got.outer_sender, v6 ? Endpoint(nodes[1].v6, PORT + 1) : Endpoint(nodes[1].v4, PORT));
        }

    ASSERT_TRUE(AddressV4(nodes[0], false));
    ASSERT_TRUE(events.WaitUntil([&] { return a.GetConnectionState() == jxq::NETWORK_DISCONNECTED; }, WAIT));
}
} // namespace
