#pragma once
// fabric::Fabric: any number of network service cores in one process, joined by a simulated
// datagram network instead of sockets, on a manual clock. Nothing runs on a thread of its own:
// datagrams are delivered, and cores ticked, on the thread that steps the fabric, in (time,
// sequence) order, and every random choice comes from the fabric's seed, so one seed gives one
// trace.
//
// Making cores. A host is a machine with interfaces; a core runs on a host (two cores on one host
// share its ports, as two processes on one machine do):
//
//   fabric::Fabric net(seed);
//   fabric::Host& a = net.AddHost({"10.0.0.1/24", "fd00::1"});
//   fabric::Host& b = net.AddHost({"10.0.0.2/24"});
//   jxq::NetworkServiceCore& ca = net.AddCore(a);
//   ca.Start("a", 5000, id, mask);                 // binds 5000 and, for IPv6, 5001
//
// IPv4 interfaces with the same network and mask form a subnet; a datagram to its broadcast
// address reaches every socket bound to that port on it, the sender's own included. 127.0.0.1 and
// ::1 reach the sending host itself. Every other destination is one host's interface address,
// reached from anywhere (there is no NAT), or nobody. A datagram's source is the sender's address
// on the destination's subnet, else its first address of the family.
//
// Stepping the clock and ticking. Run(ms) moves the clock in 50 ms slots; in each it delivers what
// falls due, then calls _TickingStep on every running core in the order they were made, so each
// core ticks every 100 ms of fabric time. Deliver(ms) moves the clock delivering only. A sleep of
// the stepping thread (a core's start sleeps 100 ms) moves the clock by its length. After each
// slot the framework's deferred-deletion bin is flushed, since it runs on wall time.
//
// Links. Every directed host pair is a link with LinkSettings, taken from Defaults() when first
// used and changed through Link(from, to) at any time: delay and jitter, loss, duplication,
// reordering, a partition (blocked) and receive errors (the datagram instead fails the receiving
// socket, as an ICMP error would). Partition and Heal block and unblock one or both directions.
// Counters(from, to) counts what each link did; Trace() lists every delivery and drop in order;
// tap sees the bytes of every datagram sent, drop may lose any one of them, and send_error fails
// chosen sends.
//
// Interfaces. Host::v4 and Host::v6 are the listings its cores see; change them, then call
// Host::Changed(), and the host's change state reads 1 for 1500 ms, then 2 once, as the system's
// watcher does. Host::ipv6 = false refuses IPv6 binds; Reserve takes a port as another program
// would; FailSocket makes a socket's receive fail once.
//
// Seeds. The fabric's seed drives the links' draws; each host's generator, which its cores draw
// ports, tokens and keys from, is seeded from the fabric's seed and the host's number, so adding a
// host changes nothing for the others.
//
// Buffers. Each delivery lands in a buffer exactly as long as the receiving pump's, as one slot of
// a receive thread's batch is, so a rewrite that runs past its datagram shows under the address
// sanitizer. recorders.h has a bare socket (RawSocket) for hand-made datagrams and recorders of
// events, packets and ticks.
//
// Threads: one stepping thread. Other threads may send, bind and close while it steps (a core's
// socket re-opening on a receive error, say); their sleeps wait for the stepping thread's clock.
// On failure: sends answer as sockets do (false with errno for a socket not bound, a family
// mismatch, a datagram over 65507 bytes or a host without an address of the family); a datagram to
// an address no host has is counted on its host (Unroutable) and goes nowhere.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/manual_clock.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

namespace fabric
{
class Fabric;
class HostTransport;
class HostInterfaces;

struct LinkSettings
{
    uint32_t delay_ms = 1;
    uint32_t jitter_ms = 0; // plus a draw from 0 to jitter_ms
    double loss = 0;        // share of datagrams dropped
    double duplicate = 0;   // share delivered twice, the copy with a delay of its own
    double reorder = 0;     // share held back by reorder_ms, so later datagrams overtake them
    uint32_t reorder_ms = 10;
    double receive_error = 0; // share that fail the receiving socket instead of arriving
    bool blocked = false;     // a partition
};

struct LinkCounters
{
    uint64_t sent = 0;      // datagrams put on the link (a broadcast counts once per host)
    uint64_t delivered = 0; // handed to a socket
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t blocked = 0; // dropped by a partition
    uint64_t receive_errors = 0;
    uint64_t unbound = 0; // arrived where no running socket listens
    uint64_t bytes = 0;   // of the datagrams delivered
};

struct TraceEntry
{
    enum Kind : uint8_t
    {
        DELIVERED,
        LOST,
        BLOCKED,
        UNBOUND,
        RECEIVE_ERROR,
    };
    int64_t time;
    uint64_t sequence;
    uint32_t from, to; // host numbers
    uint16_t port;
    uint32_t length;
    uint64_t hash; // of the bytes
    Kind kind;
    bool operator==(const TraceEntry&) const = default;
};

struct Interface4
{
    uint32_t address, netmask, broadcast; // network byte order
    std::string name;
};

class Host
{
public:
    Host(Fabric& fabric, uint32_t number, std::initializer_list<std::string> addresses);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    uint32_t Number() const { return _number; }
    // The text of its first IPv4 (IPv6) address, "" when it has none.
    std::string Address4() const;
    std::string Address6() const;
    jxq::NetworkSeam Seam();

    // The listings its cores see; call Changed() after changing them.
    std::vector<Interface4> v4;
    std::vector<jxq::IPv6InterfaceAddress> v6;
    bool ipv6 = true; // IPv6 binds work
    // The Internet gateways its cores' NAT detection finds; null: the machine's (UPnP).
    jxq::NatGatewaySource* gateways = nullptr;
    // Datagrams its sockets sent to an address no host has (counted under the fabric's lock).
    uint64_t Unroutable() const;
    // "10.0.0.1/24" or "fd00::1"; the name is eth<n> unless given.
    void Add(const std::string& address, const std::string& name = "");
    void Changed();

    // Takes the port away from the host's sockets (AF_INET or AF_INET6), as another program
    // holding it would.
    void Reserve(int family, uint16_t port);
    void Release(int family, uint16_t port);

private:
    friend class Fabric;
    friend class HostTransport;
    friend class HostInterfaces;
    Fabric& _fabric;
    uint32_t _number;
    jxq::NetworkRandom _random;
    std::unique_ptr<HostTransport> _transport;
    std::unique_ptr<HostInterfaces> _interfaces;
    int64_t _last_change = -1; // fabric time of the last unsettled change
    uint64_t _unroutable = 0;
    std::vector<std::pair<int, uint16_t>> _reserved;
};

class Fabric
{
public:
    static constexpr uint32_t SLOT_MS = 50;

    explicit Fabric(uint64_t seed);
    ~Fabric();
    Fabric(const Fabric&) = delete;
    Fabric& operator=(const Fabric&) = delete;

    uint64_t Seed() const { return _seed; }
    ManualClock& Clock() { return _clock; }

    Host& AddHost(std::initializer_list<std::string> addresses);
    // A core on the host, owned by the fabric and ticked by Run while it runs.
    // With a console, the core's local API reads and writes it instead of the terminal.
    jxq::NetworkServiceCore& AddCore(Host& host, jxq::ConsoleIo* console = nullptr);

    LinkSettings& Defaults() { return _defaults; }
    LinkSettings& Link(const Host& from, const Host& to);
    void Partition(const Host& a, const Host& b, bool both_ways = true);
    void Heal(const Host& a, const Host& b);
    LinkCounters Counters(const Host& from, const Host& to);

    void Run(uint32_t ms);
    void Deliver(uint32_t ms);
    // The socket bound at that port fails its next receive.
    void FailSocket(const Host& host, int family, uint16_t port);
    std::vector<TraceEntry> Trace();
    // Off: nothing is kept for Trace(), for runs too long to keep every delivery.
    bool tracing = true;
    // Called, under the fabric's lock, with every datagram put on a link (a broadcast once per
    // host it reaches); it must not call back into the fabric.
    std::function<void(const Host& from, const Host& to, const uint8_t* data, uint32_t len)> tap;
    // Asked in the same way, after tap: true loses that datagram (counted and traced as lost), so
    // a test can lose one chosen packet.
    std::function<bool(const Host& from, const Host& to, const uint8_t* data, uint32_t len)> drop;
    // Asked, under the fabric's lock, before each send from a socket of a host: an errno other than 0
    // fails that send with it, as a full or failing socket would.
    std::function<int(const Host& from)> send_error;

private:
    friend class Host;
    friend class HostTransport;
    struct Event;
    struct EventOrder
    {
        bool operator()(const Event* a, const Event* b) const;
    };
    struct LinkState
    {
        LinkSettings settings;
        LinkCounters counters;
    };

    uint64_t _seed;
    ManualClock _clock;
    jxq::NetworkRandom _random; // the links' draws
    LinkSettings _defaults;
    std::vector<std::unique_ptr<Host>> _hosts;
    std::vector<std::unique_ptr<jxq::NetworkServiceCore>> _cores;
    std::mutex _lock; // everything below; never held while a socket's OnRecv runs
    std::map<std::pair<uint32_t, uint32_t>, LinkState> _links;
    std::priority_queue<Event*, std::vector<Event*>, EventOrder> _queue;
    uint64_t _sequence = 0;
    std::vector<TraceEntry> _trace;

    LinkState& _Link(uint32_t from, uint32_t to);
    double _Draw();
    // Puts a datagram (or a receive error) on the link from one host to another.
    void _Send(const Host& from, Host& to, int family, uint16_t port, const uint8_t* data, uint32_t len,
               const inet::Datagram::Address& source, socklen_t source_len, const uint8_t* destination);
    void _Enqueue(Event* e);
    void _DeliverUntil(int64_t until);
    // Hands one event to its socket, unlocking around the socket's call.
    void _DeliverOne(std::unique_lock<std::mutex>& hold, Event* e);
    void _Record(const Event& e, TraceEntry::Kind kind);
};
} // namespace fabric
