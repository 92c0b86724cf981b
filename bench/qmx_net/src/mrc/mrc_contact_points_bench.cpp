// Resolving an envelope's contact point among 10 000 contacts: our snapshot of the six epochs'
// tables, against a google::dense_hash_map and a std::unordered_map holding the same points of the
// envelope's epoch (the peers skip the snapshot and the epoch's choice of table).
#include "qmx_net/src/mrc/contact_point.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <benchmark/benchmark.h>
#include <sparsehash/dense_hash_map>

#include <random>
#include <unordered_map>
#include <vector>

namespace
{
using namespace jxq;

// Fills one relay user's contact book and draws a fixed list of probes from its contact points,
// then times one look-up per iteration. Book is built once and shared, so the three benchmarks
// resolve the same probes in the same order. Each probe is a point that was added, so a look-up
// that finds nothing marks the run as failed.
constexpr uint32_t CONTACTS = 10000, PROBES = 4096;

struct Book
{
    mrc_test::RelayUsers users;
    NetTimestamp now;
    std::vector<std::pair<uint64_t, uint64_t>> points; // of the envelope's epoch, to the contact
    std::vector<uint64_t> probes;

    Book()
    {
        std::mt19937_64 random(41);
        // Taken once and passed to each ResolveRecipient, so the look-ups stay in the epoch the
        // points below are computed for.
        now = NetTimestamp::FromMs(users.a->relay.GetTime());
        for(uint32_t i = 0; i < CONTACTS; i++)
        {
            uint8_t secret[32];
            for(uint8_t& b : secret)
                b = uint8_t(random());
            uint64_t h = users.a->book->AddEntry(MRC_CONTACT_SPECIAL, PublicKey{}, secret, "receiver");
            // Four subbands per contact give 10 000 × 4 = 40 000 points, four of them leading to
            // the same contact.
            for(uint32_t sb = 0; sb < 4; sb++)
                points.push_back({GetContactPointByEpochWithSubband(secret, 32, now.GetEpoch(), sb), h});
        }
        // Comes after the last AddEntry, so that the points of all the contacts are there to be
        // found.
        users.a->relay.UpdateContactPoints(true);
        for(uint32_t i = 0; i < PROBES; i++)
            probes.push_back(points[random() % points.size()].first);
    }
    static Book& Get()
    {
        static Book book;
        return book;
    }
};

void ResolveRecipient_Quorvel(benchmark::State& state)
{
    Book& b = Book::Get();
    const MrcContactsControl& control = b.users.a->relay.GetContactsControl();
    // i may wrap round: 2^32 is a multiple of 4096, so the probe order goes on unbroken.
    uint32_t i = 0, found = 0;
    for(auto _ : state)
        found += control.ResolveRecipient(b.probes[i++ % PROBES], b.now) != 0;
    if(found != state.iterations())
        state.SkipWithError("a point did not resolve");
}

// The map is filled before the timed loop. Testing the stored contact as well as the iterator
// makes the peers read the value, as ResolveRecipient must to answer with it.
template <typename MAP> void Resolve(benchmark::State& state, MAP& map)
{
    Book& b = Book::Get();
    for(const auto& [point, contact] : b.points)
        map.insert({point, contact});
    uint32_t i = 0, found = 0;
    for(auto _ : state)
    {
        auto it = map.find(b.probes[i++ % PROBES]);
        found += it != map.end() && it->second != 0;
    }
    if(found != state.iterations())
        state.SkipWithError("a point did not resolve");
}

void ResolveRecipient_DenseHashMap(benchmark::State& state)
{
    google::dense_hash_map<uint64_t, uint64_t> map;
    // dense_hash_map needs its empty key before the first insert. Neither reserved key may be
    // inserted, so no point may be 0 or all ones. The deleted key serves erase, which is not used
    // here.
    map.set_empty_key(0);
    map.set_deleted_key(~uint64_t(0));
    Resolve(state, map);
}

void ResolveRecipient_StdUnorderedMap(benchmark::State& state)
{
    std::unordered_map<uint64_t, uint64_t> map;
    Resolve(state, map);
}

BENCHMARK(ResolveRecipient_Quorvel);
BENCHMARK(ResolveRecipient_DenseHashMap);
BENCHMARK(ResolveRecipient_StdUnorderedMap);
} // namespace
