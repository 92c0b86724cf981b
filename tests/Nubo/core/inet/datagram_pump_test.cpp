#include "Nubo/core/inet/datagram_pump.h"

#include "tests/support/loopback.h"
#include "tests/support/pids_cgroup.h"
#include "tests/support/segmented_send.h"
#include "tests/support/thread_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using inet::AsyncDatagramCoreBase;
using inet::Datagram;
using inet::DatagramPump;
using testing_support::Loopback4;
using testing_support::Loopback6;

namespace
{
struct Received
{
    std::string bytes;
    int family;
    uint16_t port;
    socklen_t addr_len;
    bool operator<(const Received& o) const { return bytes < o.bytes; }
};

// A fake owner: records every datagram and every failure report.
struct Receiver : inet::DatagramSocket
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Received> datagrams;
    int failures = 0;

    void OnRecv(Datagram* d)
    {
        std::lock_guard<std::mutex> hold(mutex);
        if(!d)
            failures++;
        else
        {
            uint16_t port = d->addr.sa.sa_family == AF_INET6 ? d->addr.v6.sin6_port : d->addr.v4.sin_port;
            datagrams.push_back({std::string((const char*)d->buffer, size_t(d->length)), d->addr.sa.sa_family,
                                 ntohs(port), d->addr_len});
        }
        changed.notify_all();
    }

    // Waits (bounded) until count datagrams and failures together have arrived.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(10),
                                [&] { return datagrams.size() + size_t(failures) >= count; });
    }
};

int ThreadCount()
{
    int n = 0;
    if(DIR* dir = opendir("/proc/self/task"))
    {
        while(dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// A thread that has signalled its end is still listed until the kernel has reaped it,
// which no latch can observe: give the count a bounded time to settle.
int ThreadCountOnceSettledAt(int expected)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = ThreadCount();
    while(n != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::yield();
        n = ThreadCount();
    }
    return n;
}

std::vector<std::string> Payloads(size_t count)
{
    std::vector<std::string> p = {"", std::string(1400, 'z')};
    while(p.size() < count)
        p.push_back("datagram " + std::to_string(p.size()));
    return p;
}

// Creates each socket on 127.0.0.1 and registers it with a pump of the given threads.
template <typename T>
void Serve(DatagramPump<T>& pump, uint32_t buffer_size, uint32_t threads, std::initializer_list<T*> sockets)
{
    ASSERT_TRUE(pump.Init(buffer_size, threads));
    for(T* s : sockets)
    {
        ASSERT_TRUE(s->Create(Loopback4(0)));
        ASSERT_TRUE(pump.AddObject(s));
    }
}

template <typename ADDR> void ExpectAllReceived(Receiver& r, inet::Socket& sender, const ADDR& to, int family)
{
    auto payloads = Payloads(60);
    for(const std::string& p : payloads)
        ASSERT_TRUE(sender.SendTo(p.data(), uint32_t(p.size()), to));
    ASSERT_TRUE(r.WaitFor(payloads.size()));
    std::lock_guard<std::mutex> hold(r.mutex);
    std::vector<Received> got = r.datagrams;
    std::sort(got.begin(), got.end()); // several threads drain one socket: any order
    std::sort(payloads.begin(), payloads.end());
    ASSERT_EQ(got.size(), payloads.size());
    for(size_t i = 0; i < got.size(); i++)
    {
        EXPECT_EQ(got[i].bytes, payloads[i]);
        EXPECT_EQ(got[i].family, family);
        EXPECT_EQ(got[i].port, sender.GetBindPort());
        EXPECT_EQ(got[i].addr_len, sizeof(ADDR));
    }
    EXPECT_EQ(r.failures, 0);
}
} // namespace

TEST(DatagramPump, DeliversEveryDatagramWithLengthAndSender)
{
    Receiver r4, r6;
    inet::Socket s4, s6;
    ASSERT_TRUE(r4.Create(Loopback4(0)));
    ASSERT_TRUE(r6.Create(Loopback6(0)));
    ASSERT_TRUE(s4.Create(Loopback4(0), SOCK_DGRAM));
    ASSERT_TRUE(s6.Create(Loopback6(0), SOCK_DGRAM));
    DatagramPump<Receiver> pump;
    ASSERT_TRUE(pump.Init(4497, 3));
    ASSERT_TRUE(pump.AddObject(&r4));
    ASSERT_TRUE(pump.AddObject(&r6));
    ExpectAllReceived(r4, s4, Loopback4(r4.GetBindPort()), AF_INET);
    ExpectAllReceived(r6, s6, Loopback6(r6.GetBindPort()), AF_INET6);
    pump.Term();
}

TEST(DatagramPump, QueuedBurstArrivesWholeAndInOrderOnOneThread)
{
    Receiver r;
    inet::Socket s;
    ASSERT_TRUE(r.Create(Loopback4(0)));
    ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
    std::vector<std::string> sent;
    for(int i = 0; i < 40; i++) // more than one receive batch
    {
        sent.push_back(std::to_string(i));
        ASSERT_TRUE(s.SendTo(sent.back().data(), uint32_t(sent.back().size()), Loopback4(r.GetBindPort())));
    }
    DatagramPump<Receiver> pump;
    ASSERT_TRUE(pump.Init(1500, 1));
    ASSERT_TRUE(pump.AddObject(&r)); // already readable when registered
    ASSERT_TRUE(r.WaitFor(sent.size()));
    pump.Term();
    ASSERT_EQ(r.datagrams.size(), sent.size());
    for(size_t i = 0; i < sent.size(); i++)
        EXPECT_EQ(r.datagrams[i].bytes, sent[i]);
}

// A receiver whose handler holds its thread until the test opens the gate.
struct SlowReceiver : Receiver
{
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool open = false, entered = false;

    void OnRecv(Datagram* d)
    {
        std::unique_lock<std::mutex> hold(gate_mutex);
        entered = true;
        gate_changed.notify_all();
        gate_changed.wait_for(hold, std::chrono::seconds(10), [&] { return open; });
        hold.unlock();
        Receiver::OnRecv(d);
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> hold(gate_mutex);
        return gate_changed.wait_for(hold, std::chrono::seconds(10), [&] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(gate_mutex);
        open = true;
        gate_changed.notify_all();
    }
};

struct ForwardingSocket : inet::DatagramSocket
{
    std::function<void(Datagram*)> on_recv;
    void OnRecv(Datagram* d) { on_recv(d); }
};

TEST(DatagramPump, SlowHandlerDoesNotHoldUpOtherSockets)
{
    SlowReceiver slow;
    Receiver quick;
    ForwardingSocket slow_socket, quick_socket;
    slow_socket.on_recv = [&](Datagram* d) { slow.OnRecv(d); };
    quick_socket.on_recv = [&](Datagram* d) { quick.OnRecv(d); };
    DatagramPump<ForwardingSocket> pump;
    Serve(pump, 1500, 2, {&slow_socket, &quick_socket});
    inet::Socket s;
    ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));

    ASSERT_TRUE(s.SendTo("slow", 4, Loopback4(slow_socket.GetBindPort())));
    ASSERT_TRUE(slow.WaitEntered());
    ASSERT_TRUE(s.SendTo("quick", 5, Loopback4(quick_socket.GetBindPort())));
    EXPECT_TRUE(quick.WaitFor(1)); // served while the slow handler still holds its thread
    slow.Open();
    EXPECT_TRUE(slow.WaitFor(1));
    pump.Term();
}

// A socket whose handler spends a while on each datagram, so that senders outpace it for good, and
// then sends a datagram to refill_port when one is set.
struct BusyReceiver : inet::DatagramSocket
{
    std::chrono::microseconds hold{100};
    inet::Socket refill;
    uint16_t refill_port = 0;
    std::atomic<uint64_t> handled{0};
    void OnRecv(Datagram*)
    {
        auto until = std::chrono::steady_clock::now() + hold;
        while(std::chrono::steady_clock::now() < until)
        {
        }
        if(refill_port)
            refill.SendTo("r", 1, Loopback4(refill_port));
        handled++;
    }
};

// Two threads send to the socket as fast as they can until they are told to stop, for 8 s at most.
class Flood
{
public:
    explicit Flood(uint16_t port)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for(int t = 0; t < 2; t++)
            _senders.emplace_back(
                [this, port, end]
                {
                    inet::Socket s;
                    s.Create(Loopback4(0), SOCK_DGRAM);
                    char data[64] = {};
                    while(!_stop && std::chrono::steady_clock::now() < end)
                        s.SendTo(data, sizeof(data), Loopback4(port));
                });
    }
    ~Flood()
    {
        _stop = true;
        for(std::thread& t : _senders)
            t.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _senders;
};

TEST(DatagramPump, AFloodedSocketNeitherStarvesAnotherNorHoldsUpTheStop)
{
    struct Either : inet::DatagramSocket
    {
        BusyReceiver* busy = nullptr;
        Receiver* plain = nullptr;
        void OnRecv(Datagram* d) { busy ? busy->OnRecv(d) : plain->OnRecv(d); }
    };
    // Two senders outpace a slow handler for good, so the socket never runs empty; or a quick
    // handler answers each datagram with the next one, so the socket runs empty after every batch
    // and has refilled by the time the drain looks again.
    for(bool flooded_by_senders : {true, false})
    {
        SCOPED_TRACE(flooded_by_senders ? "flood" : "refill");
        BusyReceiver busy;
        Receiver quiet;
        Either flooded, other;
        flooded.busy = &busy;
        other.plain = &quiet;
        DatagramPump<Either> pump;
        Serve(pump, 1500, 1, {&flooded, &other}); // one thread for both
        // Room for seconds of the handler's work, so the flooded socket never runs empty.
        flooded.SetBufferSize(4 << 20, true);
        std::optional<Flood> flood;
        if(flooded_by_senders)
            flood.emplace(flooded.GetBindPort());
        else
        {
            busy.hold = std::chrono::microseconds(0);
            ASSERT_TRUE(busy.refill.Create(Loopback4(0), SOCK_DGRAM));
            busy.refill_port = flooded.GetBindPort();
            ASSERT_TRUE(busy.refill.SendTo("r", 1, Loopback4(busy.refill_port)));
        }
        while(busy.handled < 100) // the socket is being drained
            std::this_thread::yield();

        inet::Socket s;
        ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
        ASSERT_TRUE(s.SendTo("quiet", 5, Loopback4(other.GetBindPort())));
        {
            std::unique_lock<std::mutex> wait(quiet.mutex);
            EXPECT_TRUE(quiet.changed.wait_for(wait, std::chrono::seconds(2),
                                               [&] { return !quiet.datagrams.empty(); }))
                << "the other socket was starved";
        }
        auto start = std::chrono::steady_clock::now();
        pump.Term(); // while the flood goes on
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// Counts what it is handed; the datagram numbered gate waits (bounded) until a thread other than
// the first one has handed one over.
struct JoinWatchingReceiver : inet::DatagramSocket
{
    uint64_t gate = 0;
    std::atomic<uint64_t> handled{0};
    std::atomic<std::thread::id> first{};
    std::atomic<bool> joined{false};
    std::mutex mutex;
    std::condition_variable changed;

    void OnRecv(Datagram*)
    {
        std::thread::id me = std::this_thread::get_id(), none;
        if(!first.compare_exchange_strong(none, me) && none != me && !joined.exchange(true))
        {
            std::lock_guard<std::mutex> hold(mutex);
            changed.notify_all();
        }
        if(++handled == gate)
        {
            std::unique_lock<std::mutex> hold(mutex);
            changed.wait_for(hold, std::chrono::seconds(10), [&] { return joined.load(); });
        }
    }
};

TEST(DatagramPump, ABacklogOneDrainerDoesNotClearCallsInAnotherThread)
{
    // A quick handler never holds its drainer back, so only the backlog itself can call in the
    // second thread; the first one stops at the gate, far beyond the backlog's bound, until it has.
    using OnRecvAll = inet::_details::OnRecvAll<JoinWatchingReceiver>;
    JoinWatchingReceiver r;
    inet::Socket s;
    ASSERT_TRUE(r.Create(Loopback4(0)));
    int room = 4 << 20;
    ASSERT_EQ(setsockopt(r.GetHandle(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)), 0);
    ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
    constexpr uint64_t QUEUED = 40 * OnRecvAll::RECV_BATCH;
    r.gate = (OnRecvAll::BACKLOG_BATCHES + 4) * OnRecvAll::RECV_BATCH;
    for(uint64_t i = 0; i < QUEUED; i++)
        ASSERT_TRUE(s.SendTo("b", 1, Loopback4(r.GetBindPort())));
    DatagramPump<JoinWatchingReceiver> pump;
    ASSERT_TRUE(pump.Init(1500, 2));
    ASSERT_TRUE(pump.AddObject(&r)); // the whole backlog is queued before the first drain
    {
        std::unique_lock<std::mutex> hold(r.mutex);
        EXPECT_TRUE(r.changed.wait_for(hold, std::chrono::seconds(10), [&] { return r.joined.load(); }))
            << "the second thread never joined the drain";
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(r.handled < QUEUED && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(r.handled, QUEUED);
    pump.Term();
}

TEST(DatagramPump, LongDatagramIsCutToTheBuffer)
{
    Receiver r;
    DatagramPump<Receiver> pump;
    Serve(pump, 64, 1, {&r});
    inet::Socket s;
    ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
    std::string big(100, 'b');
    ASSERT_TRUE(s.SendTo(big.data(), 100, Loopback4(r.GetBindPort())));
    ASSERT_TRUE(r.WaitFor(1));
    EXPECT_EQ(r.datagrams[0].bytes, big.substr(0, 64));
}

TEST(DatagramPump, SegmentedSendsArriveAsTheirDatagramsInOrderCutToTheBuffer)
{
    // Runs of equal segments with a shorter last one, and a plain datagram between them; into a
    // buffer that holds the segments and into one shorter than they are.
    std::vector<std::string> runs[] = {{std::string(100, 'a'), std::string(100, 'b'), std::string(37, 'c')},
                                       {"plain"},
                                       {std::string(100, 'd'), std::string(100, 'e')}};
    for(uint32_t buffer : {4497u, 64u})
    {
        SCOPED_TRACE(buffer);
        Receiver r;
        DatagramPump<Receiver> pump;
        Serve(pump, buffer, 1, {&r}); // one thread: every datagram in the order it was queued
        int coalesces = 0;
        socklen_t length = sizeof(coalesces);
        ASSERT_EQ(getsockopt(r.GetHandle(), SOL_UDP, UDP_GRO, &coalesces, &length), 0);
        EXPECT_EQ(coalesces, 1) << "the socket reads segmented sends whole";
        inet::Socket s;
        ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
        std::vector<std::string> expected;
        for(const std::vector<std::string>& run : runs)
        {
            std::string bytes;
            for(const std::string& d : run)
                bytes += d, expected.push_back(d.substr(0, buffer));
            ASSERT_TRUE(testing_support::SendSegmented(s.GetHandle(), bytes, uint16_t(run[0].size()),
                                                       Loopback4(r.GetBindPort())));
        }
        ASSERT_TRUE(r.WaitFor(expected.size()));
        pump.Term();
        std::lock_guard<std::mutex> hold(r.mutex);
        ASSERT_EQ(r.datagrams.size(), expected.size());
        for(size_t i = 0; i < expected.size(); i++)
        {
            EXPECT_EQ(r.datagrams[i].bytes, expected[i]) << i;
            EXPECT_EQ(r.datagrams[i].port, s.GetBindPort());
            EXPECT_EQ(r.datagrams[i].addr_len, sizeof(sockaddr_in));
        }
        EXPECT_EQ(r.failures, 0);
    }
}

TEST(DatagramPump, FailedReceiveIsReportedOnceAndOthersGoOn)
{
    // A connected socket whose peer port is closed receives the ICMP error as a receive failure.
    Receiver failing, healthy;
    inet::Socket closed, s;
    ASSERT_TRUE(closed.Create(Loopback4(0), SOCK_DGRAM));
    uint16_t dead_port = closed.GetBindPort();
    closed.Close();
    ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
    // Connected before it is registered: the receive threads own the socket from then on.
    ASSERT_TRUE(failing.Create(Loopback4(0)));
    ASSERT_TRUE(failing.ConnectTo(Loopback4(dead_port)));
    DatagramPump<Receiver> pump;
    Serve(pump, 1500, 2, {&healthy});
    ASSERT_TRUE(pump.AddObject(&failing));
    failing.Send("ping", 4);
    ASSERT_TRUE(failing.WaitFor(1));
    ASSERT_TRUE(s.SendTo("after", 5, Loopback4(healthy.GetBindPort())));
    ASSERT_TRUE(healthy.WaitFor(1));
    pump.Term();
    EXPECT_EQ(failing.failures, 1);
    EXPECT_TRUE(failing.datagrams.empty());
    EXPECT_EQ(healthy.datagrams[0].bytes, "after");
}

TEST(DatagramPump, ServesDescriptorsBeyondTheSelectLimit)
{
    Receiver r;
    inet::Socket s;
    ASSERT_TRUE(r.Create(Loopback4(0)));
    ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
    int high = FD_SETSIZE + 200;
    ASSERT_EQ(dup2(r.GetHandle(), high), high);
    close(r.Detach());
    r.Attach(high);
    DatagramPump<Receiver> pump;
    ASSERT_TRUE(pump.Init(1500, 1));
    ASSERT_TRUE(pump.AddObject(&r));
    EXPECT_EQ(pump.GetFDMax(), high);
    ASSERT_TRUE(s.SendTo("high", 4, Loopback4(r.GetBindPort())));
    ASSERT_TRUE(r.WaitFor(1));
    EXPECT_EQ(r.datagrams[0].bytes, "high");
}

TEST(DatagramPump, TermEndsEveryThreadAndRefusesRegistration)
{
    // ThreadSanitizer's runtime starts a helper thread along with the first thread of the
    // process: start one first, so that only the pump's threads are counted.
    std::thread([] {}).join();
    int before = ThreadCount();
    Receiver r;
    ASSERT_TRUE(r.Create(Loopback4(0)));
    DatagramPump<Receiver> pump;
    ASSERT_TRUE(pump.Init(1500, 4));
    ASSERT_TRUE(pump.AddObject(&r));
    pump.Term();
    EXPECT_EQ(ThreadCountOnceSettledAt(before), before);
    EXPECT_TRUE(pump.IsTerminated());
    EXPECT_FALSE(pump.AddObject(&r));
    AsyncDatagramCoreBase::Event event;
    EXPECT_FALSE(pump._PickUpEvent(event));
    pump.Term(); // a second stop does nothing
    EXPECT_EQ(pump.GetFDMax(), -2);
}

namespace
{
// What a failed Init leaves: a stopped pump that registers nothing.
bool StoppedAndRefusesRegistration(DatagramPump<Receiver>& pump)
{
    Receiver r;
    return r.Create(Loopback4(0)) && pump.IsTerminated() && !pump.AddObject(&r);
}

// A second Init starts the pump afresh: it serves a datagram.
bool ServesAfterAnotherInit(DatagramPump<Receiver>& pump)
{
    Receiver r;
    inet::Socket s;
    bool served = r.Create(Loopback4(0)) && s.Create(Loopback4(0), SOCK_DGRAM) && pump.Init(1500, 2) &&
                  pump.AddObject(&r) && s.SendTo("again", 5, Loopback4(r.GetBindPort())) && r.WaitFor(1);
    pump.Term();
    return served && r.datagrams[0].bytes == "again";
}
} // namespace

TEST(DatagramPump, InitWithoutAWatchSetFailsAndStartsNoThread)
{
    std::thread([] {}).join(); // ThreadSanitizer's helper thread, as above
    int before = ThreadCount();
    // No descriptor can be opened while the limit is the lowest free one: epoll_create1 fails.
    int lowest = open("/dev/null", O_RDONLY);
    ASSERT_NE(lowest, -1);
    close(lowest);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit exhausted = limit;
    exhausted.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    DatagramPump<Receiver> pump;
    bool started = pump.Init(1500, 3);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_TRUE(StoppedAndRefusesRegistration(pump));
    EXPECT_TRUE(ServesAfterAnotherInit(pump));
}

TEST(DatagramPump, InitFailsWhenAReceiveThreadGetsNoBuffer)
{
    std::thread([] {}).join(); // ThreadSanitizer's helper thread, as above
    int before = ThreadCount();
    DatagramPump<Receiver> pump;
    // A batch of datagrams this long needs a buffer beyond the largest block the allocator gives.
    EXPECT_FALSE(pump.Init(uint32_t(1) << 27, 2));
    EXPECT_EQ(ThreadCountOnceSettledAt(before), before);
    EXPECT_TRUE(StoppedAndRefusesRegistration(pump));
    EXPECT_TRUE(ServesAfterAnotherInit(pump));
}

namespace
{
// The child's exit status.
enum FailedInitStatus
{
    INIT_ENDED_CLEANLY = 0,
    INIT_ANSWERED_TRUE = 1,
    STARTED_THREADS_LEFT = 2,
    NOT_STOPPED = 3,
    NOT_STARTED_AGAIN = 4,
};

// Two of four receive threads can start.
int InitShortOfThreads(const std::string& cgroup)
{
    using namespace testing_support;
    if(!EnterPidsCgroup(cgroup) || !LimitThreads(cgroup, 0) || !ThreadStartIsRefused() ||
       !LimitThreads(cgroup, 2))
        return THREADS_NOT_REFUSED;
    int before = ThreadCount();
    DatagramPump<Receiver> pump;
    if(pump.Init(1500, 4))
        return INIT_ANSWERED_TRUE;
    // A thread told its end may still be leaving the kernel's list.
    if(!WaitUntil([&] { return ThreadCount() == before; }))
        return STARTED_THREADS_LEFT;
    if(!StoppedAndRefusesRegistration(pump))
        return NOT_STOPPED;
    if(!AllowAllThreads(cgroup) || !ServesAfterAnotherInit(pump))
        return NOT_STARTED_AGAIN;
    return INIT_ENDED_CLEANLY;
}
} // namespace

// Runs only as the child that the test below starts.
TEST(DatagramPumpChild, InAPidsCgroup)
{
    const char* cgroup = testing_support::PidsCgroupOfThisRun();
    if(!cgroup)
        GTEST_SKIP() << "runs only as the child of DatagramPump.InitShortOfThreadsFailsAndEndsTheOthers";
    _exit(InitShortOfThreads(cgroup));
}

TEST(DatagramPump, InitShortOfThreadsFailsAndEndsTheOthers)
{
    testing_support::ExpectChildPassesInPidsCgroup("DatagramPumpChild.*",
                                                   "the failed Init or the stop after it hung");
}

// The registry without receive threads: the pick-up is driven by the test.
TEST(AsyncDatagramCore, RegistrationLimitsAndHighestDescriptor)
{
    AsyncDatagramCoreBase core;
    std::vector<inet::Socket> sockets(AsyncDatagramCoreBase::MAX_OBJECTS + 1);
    for(inet::Socket& s : sockets)
        ASSERT_TRUE(s.Create(Loopback4(0), SOCK_DGRAM));
    int top = -1;
    for(int i = 0; i < AsyncDatagramCoreBase::MAX_OBJECTS; i++)
    {
        ASSERT_TRUE(core._AddObject(sockets[i].GetHandle(), &sockets[i]));
        top = std::max(top, sockets[i].GetHandle());
    }
    EXPECT_EQ(core.GetFDMax(), top);
    inet::Socket& extra = sockets.back();
    EXPECT_FALSE(core._AddObject(extra.GetHandle(), &extra));
    EXPECT_FALSE(core._AddObject(sockets[0].GetHandle(), &extra)); // already registered
    core._RemoveObject(sockets[0].GetHandle());
    EXPECT_TRUE(core._AddObject(extra.GetHandle(), &extra));
}

TEST(AsyncDatagramCore, RemovalRecomputesTheHighestDescriptor)
{
    inet::Socket low, high;
    ASSERT_TRUE(low.Create(Loopback4(0), SOCK_DGRAM));
    ASSERT_TRUE(high.Create(Loopback4(0), SOCK_DGRAM));
    AsyncDatagramCoreBase core;
    EXPECT_EQ(core.GetFDMax(), -1);
    ASSERT_TRUE(core._AddObject(low.GetHandle(), &low));
    ASSERT_TRUE(core._AddObject(high.GetHandle(), &high));
    core._RemoveObject(high.GetHandle() + 100); // not registered
    EXPECT_EQ(core.GetFDMax(), high.GetHandle());
    core._RemoveObject(high.GetHandle());
    EXPECT_EQ(core.GetFDMax(), low.GetHandle());
    core._RemoveObject(low.GetHandle());
    EXPECT_EQ(core.GetFDMax(), -1);
    core.Term();
    core._RemoveObject(low.GetHandle());
    EXPECT_EQ(core.GetFDMax(), -2);
    EXPECT_FALSE(core._AddObject(low.GetHandle(), &low));
}

TEST(AsyncDatagramCore, DescriptorThatCannotBeWatchedIsRefused)
{
    AsyncDatagramCoreBase core;
    int file = open("/proc/self/cmdline", O_RDONLY); // regular files cannot be waited on
    ASSERT_NE(file, -1);
    EXPECT_FALSE(core._AddObject(file, &core));
    EXPECT_FALSE(core._AddObject(-1, &core));
    EXPECT_EQ(core.GetFDMax(), -1);
    close(file);
}

TEST(AsyncDatagramCore, EachWakeHandsOverOneReadySocketInTheOrderTheyBecameReady)
{
    inet::Socket a, b, c, sender;
    for(inet::Socket* s : {&a, &b, &c, &sender})
        ASSERT_TRUE(s->Create(Loopback4(0), SOCK_DGRAM));
    AsyncDatagramCoreBase core;
    for(inet::Socket* s : {&a, &b, &c})
        ASSERT_TRUE(core._AddObject(s->GetHandle(), s));
    ASSERT_TRUE(sender.SendTo("b", 1, Loopback4(b.GetBindPort())));
    ASSERT_TRUE(sender.SendTo("a", 1, Loopback4(a.GetBindPort())));
    ASSERT_TRUE(sender.SendTo("c", 1, Loopback4(c.GetBindPort())));
    core._RemoveObject(c.GetHandle()); // ready, but no longer watched

    AsyncDatagramCoreBase::Event event;
    for(inet::Socket* expected : {&b, &a})
    {
        ASSERT_TRUE(core._PickUpEvent(event));
        ASSERT_EQ(event.count, 1);
        EXPECT_EQ(event.slots[0], expected);
    }
    EXPECT_FALSE(core._PickUpEvent(event)); // nothing new arrived: the wait times out
}
