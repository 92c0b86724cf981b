// Reliable goodput of one tunnel between two cores over loopback, against a plain UDP loop of
// datagrams as long as the tunnel's, batched as the core batches them, and TCP, on the same
// loopback. Everything runs in a network namespace the benchmark makes (a veth pair gives the cores
// the non-loopback interface they tick on; their datagrams to each other's addresses go over the
// namespace's loopback). The tunnel counts its 1280-byte slices only; the UDP loop counts its whole
// datagrams; TCP its stream. Each is timed until the receiver holds what was sent, the tunnel after
// a first transfer that goes untimed while its window grows. All three run on the same receive
// buffers, with the system's and with a large one. Tunnels_* moves the same bytes through 1, 4 and
// 16 tunnels at once between the same two cores (each its own uid and key, as tunnels to distinct
// nodes have) beside as many TCP connections at once, at the large buffer: the aggregate goodput,
// timed until the last receiver holds its share. Needs root and iproute2; skips, saying why,
// without them.
#include "tests/qmx_net/fabric/namespace_thread.h"
#include "tests/qmx_net/mlt/arrival_watch.h"
#include "tests/qmx_net/mlt/bulk_source.h"
#include "tests/qmx_net/mlt/loopback_tunnel_pair.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <optional>
#include <thread>

namespace
{
constexpr uint64_t TOTAL = 64ull << 20;
constexpr uint16_t PACKET = 1289;   // a slice's 1280 bytes behind the tunnel-data header and more
constexpr uint32_t PAYLOAD = 1280;  // what a slice carries
constexpr uint32_t DATAGRAM = 1360; // the tunnel's datagram with that packet
constexpr uint16_t PORT_A = 5000, PORT_B = 6000, PORT_PEER = 7000;
constexpr const char* ADDRESS_A = "10.79.0.1";
constexpr const char* ADDRESS_B = "10.79.0.2";
constexpr auto WAIT = std::chrono::seconds(60);

// The benchmark's namespace; empty when it could not be made.
std::string MakeNamespace(fabric::NamespaceThread& ns)
{
    if(geteuid() != 0)
        return "network namespaces need root";
    if(!ns.Unshared())
        return "unshare(CLONE_NEWNET) refused";
    if(!ns.Sh("ip link set lo up") || !ns.Sh("ip link add v0 type veth peer name v1") ||
       !ns.Sh(std::string("ip addr add ") + ADDRESS_A + "/24 dev v0") ||
       !ns.Sh(std::string("ip addr add ") + ADDRESS_B + "/24 dev v1") || !ns.Sh("ip link set v0 up") ||
       !ns.Sh("ip link set v1 up"))
        return "iproute2 cannot make a veth pair here";
    return "";
}

// A bulk source that tells a waiting thread when all its packets are acknowledged.
class WaitedSource : public mlt_test::BulkSource
{
public:
    using BulkSource::BulkSource;
    bool OnSettled(uint32_t kind, uint32_t aux, bool acknowledged) override
    {
        bool mine = BulkSource::OnSettled(kind, aux, acknowledged);
        if(Done())
        {
            std::lock_guard<std::mutex> hold(_lock);
            _done = true;
            _changed.notify_all();
        }
        return mine;
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _changed.wait_for(hold, WAIT, [&] { return _done; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    bool _done = false;
};

// Tunnel i's uid and key, the same at both ends; another for each tunnel.
template <typename BLOCK> BLOCK Numbered(BLOCK block, uint32_t i)
{
    std::memcpy(block.Bytes, &i, sizeof(i));
    return block;
}

// A core with a tunnel router in the namespace, and its ends of the tunnels.
struct Node
{
    std::unique_ptr<jxq::NetworkServiceCore> core;
    std::unique_ptr<mlt_test::TunnelRouter> router;
    std::deque<mlt_test::TunnelEvents> events; // by tunnel; they stay where they are made
    std::vector<std::shared_ptr<jxq::MLT_Tunnel>> tunnels;

    // Tunnel i has the handle first_handle + i.
    bool Start(fabric::NamespaceThread& ns, const char* name, uint16_t port, uint32_t first_handle,
               int receive_buffer, uint32_t count)
    {
        return ns.Run(
            [&]
            {
                core = std::make_unique<jxq::NetworkServiceCore>();
                if(!core->Start(name, port, {}, 0, {}, nullptr, receive_buffer))
                    return false;
                router = std::make_unique<mlt_test::TunnelRouter>(*core);
                for(uint32_t i = 0; i < count; i++)
                {
                    jxq::MLT_TunnelCreateInfo info;
                    info.app_id = 9;
                    info.tunnel_uid = Numbered(mlt_test::TestUid(), i);
                    info.cipher_key = Numbered(mlt_test::TestKey(), i);
                    info.event_handler = &events.emplace_back();
                    tunnels.push_back(std::make_shared<jxq::MLT_Tunnel>(core.get(), info, first_handle + i,
                                                                        rt::String_Ref("conn")));
                    router->Add(tunnels.back());
                }
                return true;
            });
    }
    // The tunnels close first, so nothing ticks on them while the core stops.
    void Stop(fabric::NamespaceThread& ns)
    {
        for(auto& tunnel : tunnels)
            tunnel->Close(false, true);
        ns.Run(
            [&]
            {
                for(auto& tunnel : tunnels)
                    router->Remove(tunnel);
                tunnels.clear();
                router.reset();
                core.reset();
            });
    }
};

bool Connected(const Node& n)
{
    return !n.tunnels.empty() &&
           std::all_of(n.tunnels.begin(), n.tunnels.end(),
                       [](const auto& t) { return t->GetState() == jxq::MLT_Tunnel::STATE_CONNECTED; });
}

// One transfer of TOTAL bytes from A to B, an equal share through each tunnel: from the first
// send until B took in the last packet, and until A had every packet acknowledged; and the packets
// A sent again.
struct Transfer
{
    double received_s = 0, confirmed_s = 0;
    uint64_t lost = 0;
};

uint32_t SlicesPerTunnel(const Node& a) { return uint32_t(TOTAL / PAYLOAD / a.tunnels.size()); }

// Empty when the transfer did not finish in time.
std::optional<Transfer> Move(Node& a, Node& b)
{
    const size_t count = a.tunnels.size();
    std::deque<WaitedSource> sources;
    std::deque<mlt_test::ArrivalWatch> arrivals;
    for(size_t i = 0; i < count; i++)
        sources.emplace_back(SlicesPerTunnel(a), PACKET), arrivals.emplace_back(*b.tunnels[i]);
    auto start = std::chrono::steady_clock::now();
    for(size_t i = 0; i < count; i++)
    {
        os::CriticalSection::Holder hold(a.tunnels[i]->GetLock());
        a.tunnels[i]->_SetQueuedDataSource(&sources[i]);
        a.tunnels[i]->_SendQueuedData();
    }
    bool done = std::all_of(sources.begin(), sources.end(), [](WaitedSource& s) { return s.Wait(); });
    auto confirmed = std::chrono::steady_clock::now();
    Transfer t{0, std::chrono::duration<double>(confirmed - start).count(), 0};
    for(size_t i = 0; i < count; i++)
    {
        t.received_s =
            std::max(t.received_s, std::chrono::duration<double>(arrivals[i].Stop() - start).count());
        t.lost += sources[i].losses;
        os::CriticalSection::Holder hold(a.tunnels[i]->GetLock());
        a.tunnels[i]->_SetQueuedDataSource(nullptr);
    }
    return done ? std::optional<Transfer>(t) : std::nullopt;
}

// TOTAL bytes through `count` tunnels at once between two cores with that receive buffer.
void MeasureTunnels(benchmark::State& state, uint32_t count, int receive_buffer)
{
    fabric::NamespaceThread ns;
    if(std::string why = MakeNamespace(ns); !why.empty())
        return state.SkipWithError(why.c_str());
    Node a, b;
    if(a.Start(ns, "a", PORT_A, 0x100, receive_buffer, count) &&
       b.Start(ns, "b", PORT_B, 0x200, receive_buffer, count))
    {
        for(auto& tunnel : a.tunnels)
            tunnel->CreateLinkAndSendHandshake(fabric::Endpoint(ADDRESS_B, PORT_B), nullptr);
        auto until = std::chrono::steady_clock::now() + WAIT;
        while(!(Connected(a) && Connected(b)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool ready = Connected(a) && Connected(b);
    Transfer sum;
    ready = ready && Move(a, b).has_value(); // the windows grow from 2
    for(auto _ : state)
    {
        std::optional<Transfer> t = ready ? Move(a, b) : std::nullopt;
        if(!(ready = t.has_value()))
            break;
        state.SetIterationTime(t->received_s);
        sum.confirmed_s += t->confirmed_s, sum.lost += t->lost;
    }
    if(ready)
    {
        os::CriticalSection::Holder hold(a.tunnels[0]->GetLock());
        state.counters["window"] = a.tunnels[0]->GetCongestionWindow();
        state.counters["srtt_ms"] = a.tunnels[0]->GetSmoothedRtt(); // the path, without the peer's hold
    }
    const uint64_t moved = uint64_t(SlicesPerTunnel(a)) * count * PAYLOAD;
    a.Stop(ns), b.Stop(ns);
    if(!ready)
        return state.SkipWithError("the tunnels did not connect or the transfer did not finish");
    double rounds = double(state.iterations());
    // Until the sender had every packet acknowledged: the last BatchAck waits for a tick.
    state.counters["confirmed_ms"] = sum.confirmed_s / rounds * 1000;
    state.counters["lost"] = double(sum.lost) / rounds;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(moved));
}

void Goodput_Quorvel(benchmark::State& state) { MeasureTunnels(state, 1, int(state.range(0))); }
void Tunnels_Quorvel(benchmark::State& state)
{
    MeasureTunnels(state, uint32_t(state.range(0)), mlt_test::LARGE_RECEIVE_BUFFER);
}

// A socket of the namespace, bound to B's address; -1 on failure.
int BoundSocket(fabric::NamespaceThread& ns, int type)
{
    return ns.Run(
        [&]
        {
            int s = socket(AF_INET, type, 0);
            sockaddr_in at = {};
            at.sin_family = AF_INET;
            at.sin_port = htons(PORT_PEER);
            inet_pton(AF_INET, ADDRESS_B, &at.sin_addr);
            int one = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            if(s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0)
                close(s), s = -1;
            return s;
        });
}

int NamespaceSocket(fabric::NamespaceThread& ns, int type)
{
    return ns.Run([&] { return socket(AF_INET, type, 0); });
}

sockaddr_in PeerAddress()
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(PORT_PEER);
    inet_pton(AF_INET, ADDRESS_B, &to.sin_addr);
    return to;
}

// One sender, one receiver thread; the receiving socket has the cores' receive buffer. The loop
// sends as the core does: runs of datagrams that the system cuts from one segmented send
// (UDP_SEGMENT), several runs per sendmmsg, and receives with recvmmsg, as the core's pump does.
// The sender keeps at most WINDOW datagrams ahead of what the receiver has taken, the window the
// tunnel reaches here (its case's counter "window"), so that both have as much in flight. A wait
// for the receiver ends after 100 ms, so a datagram lost all the same costs only that; the
// receiver stops when 100 ms pass without a datagram; only what arrived counts.
constexpr uint64_t WINDOW = 630;           // datagrams
constexpr uint32_t RUN = 65000 / DATAGRAM; // datagrams per segmented send, as the core's
constexpr uint32_t RUNS_PER_CALL = 16;     // segmented sends per sendmmsg
constexpr uint32_t RECEIVED_PER_CALL = 64; // datagrams per recvmmsg

// Sends `count` datagrams to `to` in runs of RUN: answers how many went.
uint64_t SendRuns(int socket, const std::vector<uint8_t>& run, uint64_t count, const sockaddr_in& to)
{
    using Control = char[CMSG_SPACE(sizeof(uint16_t))];
    iovec bytes[RUNS_PER_CALL];
    mmsghdr messages[RUNS_PER_CALL] = {};
    alignas(cmsghdr) Control controls[RUNS_PER_CALL] = {};
    uint32_t carried[RUNS_PER_CALL];
    uint32_t m = 0;
    for(uint64_t left = count; left && m < RUNS_PER_CALL; m++)
    {
        carried[m] = uint32_t(std::min<uint64_t>(left, RUN));
        left -= carried[m];
        bytes[m] = {const_cast<uint8_t*>(run.data()), size_t(carried[m]) * DATAGRAM};
        msghdr& h = messages[m].msg_hdr;
        h.msg_name = const_cast<sockaddr_in*>(&to);
        h.msg_namelen = sizeof(to);
        h.msg_iov = &bytes[m];
        h.msg_iovlen = 1;
        if(carried[m] > 1)
        {
            h.msg_control = controls[m];
            h.msg_controllen = sizeof(Control);
            cmsghdr* c = CMSG_FIRSTHDR(&h);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            uint16_t size = DATAGRAM;
            std::memcpy(CMSG_DATA(c), &size, sizeof(size));
        }
    }
    int went = sendmmsg(socket, messages, m, 0);
    uint64_t sent = 0;
    for(int k = 0; k < went; k++)
        sent += carried[k];
    return sent;
}

void Goodput_Udp(benchmark::State& state)
{
    fabric::NamespaceThread ns;
    if(std::string why = MakeNamespace(ns); !why.empty())
        return state.SkipWithError(why.c_str());
    int in = BoundSocket(ns, SOCK_DGRAM), out = NamespaceSocket(ns, SOCK_DGRAM);
    if(in < 0 || out < 0)
        return state.SkipWithError("no UDP sockets");
    timeval quiet{0, 100000};
    setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof(quiet));
    if(int receive_buffer = int(state.range(0)))
        setsockopt(in, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    sockaddr_in to = PeerAddress();
    const std::vector<uint8_t> run(size_t(RUN) * DATAGRAM, 'd');
    const uint64_t count = TOTAL / DATAGRAM;
    uint64_t received = 0;
    for(auto _ : state)
    {
        std::atomic<uint64_t> taken{0};
        uint64_t bytes = 0;
        auto last = std::chrono::steady_clock::now();
        std::thread receiver(
            [&]
            {
                std::vector<uint8_t> buffers(size_t(RECEIVED_PER_CALL) * 2048);
                iovec slots[RECEIVED_PER_CALL];
                mmsghdr messages[RECEIVED_PER_CALL] = {};
                for(uint32_t i = 0; i < RECEIVED_PER_CALL; i++)
                {
                    slots[i] = {buffers.data() + size_t(i) * 2048, 2048};
                    messages[i].msg_hdr.msg_iov = &slots[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                int got;
                while((got = recvmmsg(in, messages, RECEIVED_PER_CALL, MSG_WAITFORONE, nullptr)) > 0)
                {
                    for(int i = 0; i < got; i++)
                        bytes += messages[i].msg_len;
                    last = std::chrono::steady_clock::now();
                    taken.fetch_add(uint64_t(got), std::memory_order_release);
                }
            });
        auto start = std::chrono::steady_clock::now();
        for(uint64_t sent = 0; sent < count;)
        {
            // A datagram lost all the same must not stop the loop: the wait ends after a while.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            uint64_t ahead;
            while((ahead = sent - taken.load(std::memory_order_acquire)) >= WINDOW &&
                  std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            uint64_t room = ahead < WINDOW ? WINDOW - ahead : 1;
            uint64_t went = SendRuns(out, run, std::min(room, count - sent), to);
            sent += went ? went : 1; // a failed send counts as lost, as a dropped datagram does
        }
        receiver.join();
        state.SetIterationTime(std::chrono::duration<double>(last - start).count());
        received += bytes;
    }
    close(in), close(out);
    if(received == 0) // a system that refuses segmented sends: nothing to compare with
        return state.SkipWithError("no datagram arrived");
    state.counters["delivered"] = double(received) / double(state.iterations()) / double(count * DATAGRAM);
    state.SetBytesProcessed(int64_t(received));
}

// TOTAL bytes over `count` TCP connections at once, an equal share each, a sending and a
// receiving thread per connection; the receiving sockets have that buffer.
void MeasureTcp(benchmark::State& state, uint32_t count, int receive_buffer)
{
    fabric::NamespaceThread ns;
    if(std::string why = MakeNamespace(ns); !why.empty())
        return state.SkipWithError(why.c_str());
    int listener = BoundSocket(ns, SOCK_STREAM);
    // Set before listening, so that the accepted sockets have it and their window scale fits it.
    if(listener >= 0 && receive_buffer)
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    std::vector<int> outs, ins;
    sockaddr_in to = PeerAddress();
    bool connected = listener >= 0 && listen(listener, int(count)) == 0;
    for(uint32_t i = 0; connected && i < count; i++)
    {
        outs.push_back(NamespaceSocket(ns, SOCK_STREAM));
        connected =
            outs.back() >= 0 && connect(outs.back(), reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
        ins.push_back(connected ? accept(listener, nullptr, nullptr) : -1);
        connected = connected && ins.back() >= 0;
    }
    const uint64_t share = TOTAL / count;
    for(auto _ : state)
    {
        if(!connected)
            break;
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for(uint32_t i = 0; i < count; i++)
        {
            threads.emplace_back(
                [&, in = ins[i]]
                {
                    std::vector<uint8_t> buffer(1 << 16);
                    ssize_t n;
                    for(uint64_t got = 0; got < share && (n = recv(in, buffer.data(), buffer.size(), 0)) > 0;)
                        got += uint64_t(n);
                });
            threads.emplace_back(
                [&, out = outs[i]]
                {
                    std::vector<uint8_t> chunk(1 << 16, 't');
                    for(uint64_t sent = 0; sent < share;)
                    {
                        ssize_t n =
                            send(out, chunk.data(), std::min<uint64_t>(chunk.size(), share - sent), 0);
                        if(n <= 0)
                            break;
                        sent += uint64_t(n);
                    }
                });
        }
        for(std::thread& t : threads)
            t.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    for(int s : outs)
        close(s);
    for(int s : ins)
        close(s);
    close(listener);
    if(!connected)
        return state.SkipWithError("no TCP connection");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(share * count));
}

void Goodput_Tcp(benchmark::State& state) { MeasureTcp(state, 1, int(state.range(0))); }
void Tunnels_Tcp(benchmark::State& state)
{
    MeasureTcp(state, uint32_t(state.range(0)), mlt_test::LARGE_RECEIVE_BUFFER);
}
// 1, 4 and 16 at once, each timed alike.
template <typename Benchmark> void AtOnce(Benchmark* b)
{
    b->ArgName("at_once")->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}
} // namespace

BENCHMARK(Goodput_Quorvel)
    ->Apply(mlt_test::ReceiveBuffers)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Goodput_Udp)
    ->Apply(mlt_test::ReceiveBuffers)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Goodput_Tcp)
    ->Apply(mlt_test::ReceiveBuffers)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Tunnels_Quorvel)->Apply(AtOnce);
BENCHMARK(Tunnels_Tcp)->Apply(AtOnce);
