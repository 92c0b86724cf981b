/*
 * Links real DHT nodes through memory, so a test decides when time passes and what the links do to
 * traffic. Whatever a node sends is copied into a shared queue, and nothing moves until Step or
 * Deliver is called. Delivery takes the whole queue at once, rolls loss and duplication for each
 * datagram, and hands the survivors to a capture list or to the node at that address. Answers sent
 * meanwhile wait for the next delivery, so a query sent in one step is received in the second and
 * its answer in the third.
 */
#pragma once
// Many DHT nodes in one process on stand-in cores, no socket and no thread: every datagram sent
// waits in one queue, and each Step delivers the queued ones (seeded loss, duplication and
// reordering), then ticks every node once. One seed gives one trace.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace dht_test
{
class DhtNetwork
{
public:
    struct Options
    {
        uint32_t seed = 1;
        // Probabilities from 0 to 1, rolled per datagram; 0 never triggers and 1 always does.
        double loss = 0, duplication = 0;
        bool reorder = false;
    };
    struct Member
    {
        // Declared before dht, so it is destroyed after it: the node holds a pointer to this core.
        jxq::NetworkServiceCore core;
        std::unique_ptr<jxq::MainlineDHT> dht;
        jxq::NetworkAddress address;
        std::filesystem::path cache;
    };
    struct Datagram
    {
        jxq::NetworkAddress from, to;
        std::string bytes;
        // Kept as the sender gave them, for tests that read captured datagrams; routing does not
        // look at them.
        uint32_t flags;
    };
    struct AddressLess
    {
        bool operator()(const jxq::NetworkAddress& a, const jxq::NetworkAddress& b) const
        {
            // The map needs only some fixed order, not a meaningful one. Two addresses are the
            // same key only if all their bytes agree.
            return std::memcmp(&a, &b, sizeof(a)) < 0;
        }
    };

    std::vector<std::unique_ptr<Member>> members;
    uint32_t tick = 1000;
    // A duplicated datagram adds two to delivered or to unroutable, but a lost one counts once,
    // since loss is rolled before copying. Captured datagrams enter neither delivered nor
    // unroutable.
    uint64_t delivered = 0, lost = 0, duplicated = 0, unroutable = 0;

    DhtNetwork(const Options& options, const std::string& name)
        : _options(options), _rng(options.seed),
          _dir(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
    }
    ~DhtNetwork()
    {
        // The nodes must go first, while their cache folders exist. Left to the implicit order,
        // members would also outlive _queue, which on_send writes to.
        members.clear();
        std::filesystem::remove_all(_dir);
    }

    Member& Add(const jxq::NetworkAddress& address, const jxq::DhtAddress& id)
    {
        auto m = std::make_unique<Member>();
        m->address = address;
        m->cache = _dir / std::to_string(members.size());
        std::filesystem::create_directories(m->cache);
        m->core.cache_path = m->cache.c_str();
        m->core.tick = tick;
        // The lambda holds this, so the network must stay at one address while its members live.
        m->core.on_send = [this, from = address](const uint8_t* d, uint32_t n, const jxq::NetworkAddress& to,
                                                 uint32_t flags)
        {
            // The bytes are copied because delivery happens after the sender's call has returned.
            // Sending always reports success; loss is decided later and stays invisible to the
            // node.
            _queue.push_back({from, to, std::string(reinterpret_cast<const char*>(d), n), flags});
            return true;
        };
        m->dht = std::make_unique<jxq::MainlineDHT>(&m->core, id, m->core.desc);
        // The raw pointer survives the move below and any growth of the vector, as the member
        // itself stays on the heap. Adding a second member at the same address redirects its
        // traffic to the newer one.
        _by_address[address] = m.get();
        members.push_back(std::move(m));
        return *members.back();
    }
    // A node file in the network's folder.
    std::string WriteNodeFile(const std::string& name, const std::string& text)
    {
        auto path = _dir / name;
        os::File::SaveText(path.c_str(), rt::String_Ref(text));
        return path.string();
    }
    // A datagram from outside the network's nodes.
    void Inject(const jxq::NetworkAddress& from, const jxq::NetworkAddress& to, const std::string& bytes)
    {
        // Injected datagrams take the same path as the nodes' own, including loss, duplication and
        // reordering.
        _queue.push_back({from, to, bytes, 0});
    }
    // Datagrams sent to this endpoint are kept here instead of being delivered.
    std::vector<Datagram>& Capture(const jxq::NetworkAddress& endpoint) { return _captured[endpoint]; }

    void Deliver()
    {
        std::vector<Datagram> batch;
        // Receivers may send while the loop runs; swapping first puts those datagrams in the
        // emptied queue and leaves the batch being iterated untouched.
        batch.swap(_queue);
        if(_options.reorder)
            std::shuffle(batch.begin(), batch.end(), _rng);
        std::uniform_real_distribution<double> chance(0, 1);
        for(const Datagram& d : batch)
        {
            // The roll is made even when loss is 0, so each datagram uses up random numbers and
            // the trace depends on how many were queued before it.
            if(chance(_rng) < _options.loss)
            {
                lost++;
                continue;
            }
            int copies = chance(_rng) < _options.duplication ? 2 : 1;
            duplicated += copies - 1;
            while(copies--)
                _Route(d);
        }
    }
    void Step()
    {
        // Delivery comes before the new tick is set, so receivers still see the tick of the
        // previous step in their core.
        Deliver();
        for(auto& m : members)
        {
            m->core.tick = tick;
            m->dht->OnTick(tick);
        }
        tick++;
    }
    Member* Find(const jxq::NetworkAddress& a)
    {
        auto it = _by_address.find(a);
        return it == _by_address.end() ? nullptr : it->second;
    }

private:
    Options _options;
    std::mt19937 _rng;
    std::filesystem::path _dir;
    std::vector<Datagram> _queue;
    std::map<jxq::NetworkAddress, Member*, AddressLess> _by_address;
    std::map<jxq::NetworkAddress, std::vector<Datagram>, AddressLess> _captured;

    void _Route(const Datagram& d)
    {
        // Looked up before the members, so capturing a node's own address cuts that node off from
        // its incoming traffic.
        auto captured = _captured.find(d.to);
        if(captured != _captured.end())
        {
            captured->second.push_back(d);
            return;
        }
        Member* m = Find(d.to);
        if(!m || d.from.Type != d.to.Type) // each member has a socket of its own family only
        {
            unroutable++;
            return;
        }
        delivered++;
        jxq::PacketRecvContext c;
        c.sender = d.from;
        // Every datagram goes to the slot for 'd', the byte a bencoded dictionary starts with,
        // whatever its real first byte is. With no receiver there it is dropped, though already
        // counted as delivered.
        if(m->core.receivers['d'])
            m->core.receivers['d'](d.bytes.data(), uint32_t(d.bytes.size()), c);
    }
};
} // namespace dht_test
