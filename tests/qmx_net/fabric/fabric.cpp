/*
 * Simulates a datagram network as a queue of timed events. A datagram's fate is settled when it is
 * sent: _Send applies the link's settings with draws from the seeded generator, then either
 * records a drop or queues the datagram with the time it falls due. Stepping the clock pops events
 * in order and hands each to the socket that the receiving host's transport finds, or counts it as
 * unbound. The private helpers that touch links, queue and trace expect _lock to be held already,
 * except _DeliverUntil, which takes it itself.
 */
#include "tests/qmx_net/fabric/fabric.h"

#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/rt/hash_fnv.h"
#include "tests/qmx_net/fabric/host_transport.h"

#include <algorithm>

namespace fabric
{
struct Fabric::Event
{
    int64_t due;
    uint64_t sequence;
    uint32_t from, to;
    int family;
    uint16_t port;
    bool receive_error;
    bool any_destination; // a failure aimed at whatever socket holds the port
    // An IPv4 address fills the first 4 bytes; the rest stay zero.
    uint8_t destination[16];
    inet::Datagram::Address source;
    socklen_t source_len;
    std::vector<uint8_t> bytes;
};

bool Fabric::EventOrder::operator()(const Event* a, const Event* b) const
{
    // The queue keeps its greatest element on top, so "greater" here means later. Of two events
    // due at 10 with sequences 3 and 4, number 3 comes out first.
    return a->due != b->due ? a->due > b->due : a->sequence > b->sequence;
}

Fabric::Fabric(uint64_t seed) : _seed(seed), _random(seed) {}

Fabric::~Fabric()
{
    _cores.clear(); // their stops close their sockets on the hosts
    _hosts.clear();
    // The queue holds raw pointers, so events that were never delivered are freed here, after the
    // cores can no longer add any.
    while(!_queue.empty())
    {
        delete _queue.top();
        _queue.pop();
    }
}

Host& Fabric::AddHost(std::initializer_list<std::string> addresses)
{
    // A host's number is its index in _hosts, counted from 0. _DeliverOne looks hosts up by it, so
    // hosts must not be removed or reordered.
    return *_hosts.emplace_back(std::make_unique<Host>(*this, uint32_t(_hosts.size()), addresses));
}

jxq::NetworkServiceCore& Fabric::AddCore(Host& host, jxq::ConsoleIo* console)
{
    jxq::NetworkSeam seam = host.Seam();
    seam.console = console;
    return *_cores.emplace_back(std::make_unique<jxq::NetworkServiceCore>(seam));
}

Fabric::LinkState& Fabric::_Link(uint32_t from, uint32_t to)
{
    // A link copies the defaults the first time anything asks for it, even Counters or Partition;
    // later changes to Defaults() don't reach it.
    auto it = _links.find({from, to});
    if(it == _links.end())
        it = _links.emplace(std::make_pair(from, to), LinkState{_defaults, {}}).first;
    return it->second;
}

LinkSettings& Fabric::Link(const Host& from, const Host& to)
{
    std::lock_guard<std::mutex> hold(_lock);
    // The reference outlives the lock: map entries don't move when other links are added.
    return _Link(from.Number(), to.Number()).settings;
}

void Fabric::Partition(const Host& a, const Host& b, bool both_ways)
{
    std::lock_guard<std::mutex> hold(_lock);
    _Link(a.Number(), b.Number()).settings.blocked = true;
    if(both_ways)
        _Link(b.Number(), a.Number()).settings.blocked = true;
}

void Fabric::Heal(const Host& a, const Host& b)
{
    std::lock_guard<std::mutex> hold(_lock);
    _Link(a.Number(), b.Number()).settings.blocked = false;
    _Link(b.Number(), a.Number()).settings.blocked = false;
}

LinkCounters Fabric::Counters(const Host& from, const Host& to)
{
    std::lock_guard<std::mutex> hold(_lock);
    return _Link(from.Number(), to.Number()).counters;
}

std::vector<TraceEntry> Fabric::Trace()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _trace;
}

// Keeps 53 random bits, as many as a double holds exactly, giving a value from 0 up to but not
// including 1. A share of 1 therefore hits on every draw.
double Fabric::_Draw() { return double(_random.Next64() >> 11) * 0x1p-53; }

void Fabric::_Send(const Host& from, Host& to, int family, uint16_t port, const uint8_t* data, uint32_t len,
                   const inet::Datagram::Address& source, socklen_t source_len, const uint8_t* destination)
{
    // The order of the draws below is part of what a seed means: adding, removing or moving one
    // changes the traces. An impairment set to 0 draws nothing.
    LinkState& link = _Link(from.Number(), to.Number());
    const LinkSettings& s = link.settings;
    link.counters.sent++;
    if(tap)
        tap(from, to, data, len);
    auto* e = new Event{_clock.Elapsed(),
                        0,
                        from.Number(),
                        to.Number(),
                        family,
                        port,
                        false,
                        false,
                        {},
                        source,
                        source_len,
                        len ? std::vector<uint8_t>(data, data + len) : std::vector<uint8_t>()};
    std::memcpy(e->destination, destination, family == AF_INET6 ? 16 : 4);
    // The drop hook is asked even on a blocked link, but such a datagram still counts as blocked,
    // not lost.
    const bool chosen = drop && drop(from, to, data, len);
    if(s.blocked || chosen || (s.loss > 0 && _Draw() < s.loss))
    {
        // Dropped datagrams take a sequence number too, so their trace entries can be told apart.
        e->sequence = ++_sequence;
        if(s.blocked)
            link.counters.blocked++;
        else
            link.counters.lost++;
        _Record(*e, s.blocked ? TraceEntry::BLOCKED : TraceEntry::LOST);
        delete e;
        return;
    }
    e->receive_error = s.receive_error > 0 && _Draw() < s.receive_error;
    // The jitter's upper end is included: a delay of 5 with a jitter of 10 gives 5 to 15 ms.
    auto delay = [&]
    { return int64_t(s.delay_ms) + (s.jitter_ms ? int64_t(_random.Next() % (s.jitter_ms + 1)) : 0); };
    e->due += delay();
    if(s.reorder > 0 && _Draw() < s.reorder)
    {
        // With a delay of 1 and a hold of 10, a datagram sent at 0 falls due at 11, behind those
        // sent at 1 to 9.
        e->due += s.reorder_ms;
        link.counters.reordered++;
    }
    Event* copy = nullptr;
    if(!e->receive_error && s.duplicate > 0 && _Draw() < s.duplicate)
    {
        copy = new Event(*e);
        // Timed afresh from now, so the copy of a held-back datagram isn't held back with it.
        copy->due = _clock.Elapsed() + delay();
        link.counters.duplicated++;
    }
    _Enqueue(e);
    if(copy)
        _Enqueue(copy);
}

void Fabric::_Enqueue(Event* e)
{
    e->sequence = ++_sequence;
    _queue.push(e);
}

void Fabric::FailSocket(const Host& host, int family, uint16_t port)
{
    std::lock_guard<std::mutex> hold(_lock);
    // Travels on the host's link to itself, due at once, and takes effect the next time the fabric
    // delivers.
    _Enqueue(new Event{
        _clock.Elapsed(), 0, host.Number(), host.Number(), family, port, true, true, {}, {}, 0, {}});
}

void Fabric::_Record(const Event& e, TraceEntry::Kind kind)
{
    if(!tracing)
        return;
    uint64_t hash = e.bytes.empty() ? 0 : rt::HashFnv1aWords(e.bytes.data(), e.bytes.size());
    _trace.push_back(
        {_clock.Elapsed(), e.sequence, e.from, e.to, e.port, uint32_t(e.bytes.size()), hash, kind});
}

// Takes ownership of the event. The lock is held on entry and again on return, but not during
// OnRecv, whose handler may send and so need it.
void Fabric::_DeliverOne(std::unique_lock<std::mutex>& hold, Event* e)
{
    std::unique_ptr<Event> owned(e);
    LinkCounters& counters = _Link(e->from, e->to).counters;
    uint32_t buffer_size = 0;
    jxq::TransportSocket* socket = _hosts[e->to]->_transport->_Receiver(e->family, e->port, e->destination,
                                                                        e->any_destination, buffer_size);
    // Tested before receive_error, so a failure aimed at a port nobody holds counts as unbound.
    if(!socket)
    {
        counters.unbound++;
        _Record(*e, TraceEntry::UNBOUND);
        return;
    }
    if(e->receive_error)
    {
        counters.receive_errors++;
        _Record(*e, TraceEntry::RECEIVE_ERROR);
        hold.unlock();
        socket->OnRecv(nullptr);
        hold.lock();
        return;
    }
    counters.delivered++;
    counters.bytes += e->bytes.size();
    _Record(*e, TraceEntry::DELIVERED);
    // A buffer of exactly the pump's size, as each receive thread's slot is: a rewrite that
    // outgrows it is an overflow the sanitizers see.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size]);
    // A datagram longer than the receiver's buffer is cut to fit, while the counters and the trace
    // keep its full size.
    uint32_t length = uint32_t(std::min<size_t>(e->bytes.size(), buffer_size));
    if(length)
        std::memcpy(buffer.get(), e->bytes.data(), length);
    // The datagram and its buffer last only for the call; a receiver must copy what it wants to
    // keep.
    inet::Datagram d = {buffer.get(), int32_t(length), e->source_len, e->source};
    hold.unlock();
    socket->OnRecv(&d);
    hold.lock();
}

void Fabric::_DeliverUntil(int64_t until)
{
    std::unique_lock<std::mutex> hold(_lock);
    // The queue is looked at anew each time round, as handlers may have added to it: a reply due
    // by until goes out in this same call.
    while(!_queue.empty() && _queue.top()->due <= until)
    {
        Event* e = _queue.top();
        _queue.pop();
        // Set before the delivery, so that whatever the handler sends is timed from the arrival.
        _clock.Set(e->due);
        _DeliverOne(hold, e);
    }
}

void Fabric::Deliver(uint32_t ms)
{
    int64_t until = _clock.Elapsed() + ms;
    _DeliverUntil(until);
    _clock.Set(until);
}

void Fabric::Run(uint32_t ms)
{
    const int64_t until = _clock.Elapsed() + ms;
    while(_clock.Elapsed() < until)
    {
        // The last slot may be short but still ends in a tick: 120 ms makes slots of 50, 50 and
        // 20, and three steps for each core.
        int64_t slot_end = std::min(_clock.Elapsed() + SLOT_MS, until);
        _DeliverUntil(slot_end);
        _clock.Set(slot_end);
        for(auto& core : _cores)
            core->_TickingStep();
        os::DelayedGarbageCollection::Flush();
    }
}
} // namespace fabric
