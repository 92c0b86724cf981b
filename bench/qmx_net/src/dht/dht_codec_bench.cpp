// The KRPC codec beside libtorrent's bencoding: ParsePacket against lt::bdecode on the same
// datagrams (lt::bdecode builds a token index of the whole message; ParsePacket also decodes
// what it found), each compose form against lt::bencode of the equal lt::entry, and composing the
// node's find_node query at each send against keeping it prepared and patching its transaction
// identifier in place (the copy a sender then needs: atomic words under a sequence counter).
#include "qmx_net/src/dht/dht_message_compose.h"
#include "qmx_net/src/dht/dht_message_parse.h"
#include "qmx_net/src/dht/dht_space.h"

#include <benchmark/benchmark.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// The same seed yields the same identifier, so every run measures equal messages: 1 is our own
// identifier, 2 the target, and 100 to 107 the nodes of the reply.
jxq::DhtAddress Id(uint32_t seed)
{
    jxq::DhtAddress a;
    a.RandomFromSeed(seed);
    return a;
}

// The length 20 is passed explicitly because an identifier is binary and may hold zero bytes, at
// which a C string would end.
std::string Bytes(const jxq::DhtAddress& a)
{
    return std::string(reinterpret_cast<const char*>(a.Bytes), 20);
}

jxq::NetworkAddress Endpoint(uint32_t i)
{
    jxq::IPv4 a{htonl(0x0A000000u + i), htons(uint16_t(6881 + i))};
    jxq::NetworkAddress n;
    n.SetIPv4(a);
    return n;
}

// The fixed inputs of both sides. Members initialise in declaration order, so own must stay ahead
// of composer, which is built from it; t is set by its initialiser before the constructor body
// uses it.
struct Samples
{
    jxq::DhtAddress own = Id(1), target = Id(2);
    jxq::DhtMessageCompose composer{own};
    jxq::DhtSpace table;
    std::string ping, find_node, get_peers, find_node_reply, get_peers_reply;
    std::string t = std::string(9, 't');

    Samples()
    {
        composer.ChangeToken();
        uint8_t buf[2048];
        // Each compose call returns the length it wrote, and that length delimits the copy. buf is
        // reused, so each message must be copied out before the next one is composed.
        ping.assign(reinterpret_cast<char*>(buf), composer.ComposeQueryPing(buf, 0, 0));
        find_node.assign(reinterpret_cast<char*>(buf), composer.ComposeQueryFindNode(buf, target, 0x10, 1));
        get_peers.assign(reinterpret_cast<char*>(buf),
                         composer.ComposeQueryGetPeer(buf, target, 0x30, 1, true));
        // A table of one full bucket, so the reply carries 8 nodes.
        jxq::DhtDiscoveredQueue queue;
        for(uint32_t i = 0; i < 8; i++)
        {
            jxq::DhtAddress id = Id(100 + i);
            // Inverting our first byte makes the very first bit differ, so all eight nodes share
            // no prefix with us and land in the same bucket.
            id.Bytes[0] = uint8_t(~own.Bytes[0]); // distance 160
            queue.Push({Endpoint(i), id, -1, 1, 0, true});
        }
        // A host that sends nothing, with a clock fixed at 0. The queue items, DiscoverNewNodes
        // and the later GetClosestNodes query use tick 0 too, so no node ages.
        struct Quiet : jxq::DhtSpaceHost
        {
            const jxq::DhtAddress& id;
            explicit Quiet(const jxq::DhtAddress& a) : id(a) {}
            const jxq::DhtAddress& GetNodeId() const override { return id; }
            uint32_t GetTick() const override { return 0; }
            void _SendPing(const jxq::NetworkAddress&) override {}
            void _SendFindSelf(const jxq::NetworkAddress&) override {}
        } host(own);
        table.DiscoverNewNodes(host, queue, 0);
        find_node_reply.assign(
            reinterpret_cast<char*>(buf),
            composer.ComposeReplyFindNode(buf, (const uint8_t*)t.data(), 9, table, target, Endpoint(99)));
        std::string values;
        // Each value is "6:" and 6 bytes of endpoint, 8 bytes in all, so the 16 values add 128
        // bytes.
        for(uint32_t i = 0; i < 16; i++)
            values += "6:" + std::string(reinterpret_cast<const char*>(Endpoint(i).Bytes), 6);
        // Written by hand, so every length prefix must match its text and the keys must stay in
        // sorted order, as bencoding demands: ip, r, t, v, y outside and id, token, values within
        // r. The two closing e's end the list and then r. The whole comes to 230 bytes.
        get_peers_reply = "d2:ip6:" + std::string(reinterpret_cast<const char*>(Endpoint(99).Bytes), 6) +
                          "1:rd2:id20:" + Bytes(own) + "5:token8:abcdefgh6:valuesl" + values + "ee1:t9:" + t +
                          "1:v4:UT001:y1:re";
    }
    const std::string& Datagram(int64_t which) const
    {
        // This order must match DATAGRAM_NAMES, and its first four entries the cases of the
        // compose benchmarks. The index is not checked, so it must be 0 to 4.
        const std::string* all[] = {&ping, &find_node, &get_peers, &find_node_reply, &get_peers_reply};
        return *all[which];
    }
};

const Samples& Get()
{
    // Built on the first call and shared from then on; the benchmarks call Get before their timed
    // loop, so the set-up is not measured.
    static const Samples s;
    return s;
}

const char* const DATAGRAM_NAMES[] = {"ping", "find_node", "get_peers", "find_node_reply/8",
                                      "get_peers_reply/16"};

void ParsePacket_Quorvel(benchmark::State& state)
{
    const std::string& d = Get().Datagram(state.range(0));
    // One parser serves all iterations, so its construction stays out of the figure.
    jxq::DhtMessageParse m;
    for(auto _ : state)
    {
        bool ok = m.ParsePacket(d.data(), uint32_t(d.size()), true);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(m.flags);
    }
    state.SetLabel(DATAGRAM_NAMES[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations() * d.size()));
}
BENCHMARK(ParsePacket_Quorvel)->DenseRange(0, 4);

void ParsePacket_Libtorrent(benchmark::State& state)
{
    const std::string& d = Get().Datagram(state.range(0));
    // The decoded node refers to the bytes of the datagram instead of copying them, so d must
    // outlive it.
    lt::bdecode_node node;
    lt::error_code ec;
    int pos;
    for(auto _ : state)
    {
        int r = lt::bdecode(d.data(), d.data() + d.size(), node, ec, &pos);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(node);
    }
    state.SetLabel(DATAGRAM_NAMES[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations() * d.size()));
}
BENCHMARK(ParsePacket_Libtorrent)->DenseRange(0, 4);

// The entries a mainline node builds for the same messages.
lt::entry QueryEntry(const Samples& s, const char* q, const char* key)
{
    // The dictionary keeps its keys sorted, so the order of these assignments does not affect the
    // encoded bytes.
    lt::entry e(lt::entry::dictionary_t);
    e["a"]["id"] = Bytes(s.own);
    // A ping has no argument besides the identifier and passes a null key.
    if(key)
        e["a"][key] = Bytes(s.target);
    e["q"] = q;
    e["t"] = std::string(9, 't');
    e["v"] = "UT00";
    e["app"] = "DHT0";
    e["y"] = "q";
    return e;
}

lt::entry FindNodeReplyEntry(const Samples& s)
{
    jxq::_CollectedNode found[8];
    // Asks the same table for the same target at tick 0 as the sample reply did. Each node adds 20
    // bytes of identifier and 6 of endpoint, so eight make a string of 208 bytes.
    uint32_t n = s.table.GetClosestNodes(s.target, 0, found, 8);
    std::string nodes;
    for(uint32_t i = 0; i < n; i++)
        nodes += Bytes(found[i].id) + std::string(reinterpret_cast<const char*>(found[i].address.Bytes), 6);
    lt::entry e(lt::entry::dictionary_t);
    e["ip"] = std::string(reinterpret_cast<const char*>(Endpoint(99).Bytes), 6);
    e["r"]["id"] = Bytes(s.own);
    e["r"]["nodes"] = nodes;
    e["t"] = s.t;
    e["v"] = "UT00";
    e["app"] = "DHT0";
    e["y"] = "r";
    return e;
}

void Compose_Quorvel(benchmark::State& state)
{
    const Samples& s = Get();
    uint8_t buf[2048];
    for(auto _ : state)
    {
        uint32_t len = 0;
        switch(state.range(0))
        {
        case 0: len = s.composer.ComposeQueryPing(buf, 0, 0); break;
        case 1: len = s.composer.ComposeQueryFindNode(buf, s.target, 0x10, 1); break;
        case 2: len = s.composer.ComposeQueryGetPeer(buf, s.target, 0x30, 1, false); break;
        default:
            len = s.composer.ComposeReplyFindNode(buf, (const uint8_t*)s.t.data(), 9, s.table, s.target,
                                                  Endpoint(99));
        }
        benchmark::DoNotOptimize(len);
        // Only len is handed to DoNotOptimize; the clobber makes the compiler treat the bytes
        // written to buf as needed.
        benchmark::ClobberMemory();
    }
    state.SetLabel(DATAGRAM_NAMES[state.range(0)]);
}
// Stops at 3 because get_peers_reply is assembled by hand in Samples and has no compose call here.
BENCHMARK(Compose_Quorvel)->DenseRange(0, 3);

// lt::bencode of the entry only; building the entry is left out of the peer's time.
void Compose_Libtorrent(benchmark::State& state)
{
    const Samples& s = Get();
    lt::entry e = state.range(0) == 0   ? QueryEntry(s, "ping", nullptr)
                  : state.range(0) == 1 ? QueryEntry(s, "find_node", "target")
                  : state.range(0) == 2 ? QueryEntry(s, "get_peers", "info_hash")
                                        : FindNodeReplyEntry(s);
    std::vector<char> out;
    out.reserve(2048);
    for(auto _ : state)
    {
        // Clearing keeps the reserved capacity, so a message of up to 2048 bytes is encoded
        // without allocating.
        out.clear();
        lt::bencode(std::back_inserter(out), e);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(DATAGRAM_NAMES[state.range(0)]);
}
BENCHMARK(Compose_Libtorrent)->DenseRange(0, 3);

// A message composed once whose 8 transaction bytes a writer rewrites while senders copy it: atomic
// words under a sequence counter, so no copy is half rewritten.
class PatchedInPlace
{
    // 19 words hold 152 bytes, the most a message may have: the constructor copies it without
    // checking. The senders' buffers below have the same size.
    static constexpr uint32_t WORDS = 19;
    // Even while the words are stable; CopyTo takes an odd value as a rewrite under way.
    std::atomic<uint32_t> _sequence{0};
    uint32_t _length = 0;
    std::atomic<uint64_t> _words[WORDS] = {};

public:
    explicit PatchedInPlace(const std::string& message) : _length(uint32_t(message.size()))
    {
        // Zeroed first, so the bytes after the message in its last word are defined. Relaxed
        // stores suffice, as no other thread can see the object during construction.
        uint64_t words[WORDS] = {};
        std::memcpy(words, message.data(), message.size());
        for(uint32_t i = 0; i < WORDS; i++)
            _words[i].store(words[i], std::memory_order_relaxed);
    }
    // Copies into a local array and writes out only once the copy is proved whole, retrying
    // otherwise. out needs room for the full message length, which is returned.
    uint32_t CopyTo(uint8_t* out) const
    {
        uint64_t words[WORDS];
        for(;;)
        {
            uint32_t before = _sequence.load(std::memory_order_acquire);
            if(before & 1)
                continue;
            // Rounds up to whole words: 100 bytes take (100 + 7) / 8 = 13 words, of which the
            // final memcpy passes on just 100 bytes.
            for(uint32_t i = 0; i < (_length + 7) / 8; i++)
                words[i] = _words[i].load(std::memory_order_relaxed);
            // Keeps the relaxed word reads ahead of the second sequence read. Without it that read
            // could happen first and miss a rewrite that overlapped the copy.
            std::atomic_thread_fence(std::memory_order_acquire);
            if(_sequence.load(std::memory_order_relaxed) == before)
                return std::memcpy(out, words, _length), _length;
        }
    }
};

// No writer runs here, so the sequence stays 0 and CopyTo succeeds at its first pass: the figure
// is the cost of an undisturbed copy.
void BM_PreparedFindSelf(benchmark::State& state)
{
    const PatchedInPlace q(Get().find_node);
    uint8_t out[152];
    for(auto _ : state)
    {
        uint32_t len = q.CopyTo(out);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PreparedFindSelf);

void BM_FullComposeFindSelf(benchmark::State& state)
{
    const Samples& s = Get();
    uint8_t out[152];
    for(auto _ : state)
    {
        // The target here is our own identifier, while the prepared message above was composed for
        // s.target.
        uint32_t len = s.composer.ComposeQueryFindNode(out, s.own, 0, 0);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FullComposeFindSelf);
} // namespace
