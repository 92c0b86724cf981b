// Two replicated stores of 100 000 keys, 1 000 of them (1%) newer in the second: the bytes of
// sync packets both send from their start until their roots agree, beside the bytes of sending
// every record as a new version. Not a time: the counters are the result ("sync_bytes",
// "every_record_bytes" and their "ratio").
#include "Nubo/core/os/log.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_swarm.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_records.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t KEYS = 100000, DIFFERING = 1000, SLOTS = 256;

// Each owner's slots hold records of one version, whose proof of work covers no key: one proof
// serves every key.
struct Records
{
    std::vector<osn::KVPairMetadataNet> older, newer; // newer: of the first DIFFERING keys

    Records()
    {
        dkvs_test::RecordFields fields;
        const osn::KVPairMetadataNet proof = dkvs_test::WorkedRecord(dkvs_test::OwnerKeyPair(1), fields);
        fields.timestamp++, fields.blob_byte = 0x22;
        const osn::KVPairMetadataNet newer_proof =
            dkvs_test::WorkedRecord(dkvs_test::OwnerKeyPair(1), fields);
        for(uint32_t owner = 0; owner * SLOTS < KEYS; owner++)
        {
            jxq::MrcRootSecretSeed seed;
            std::memset(seed.Bytes, 0, sizeof(seed.Bytes));
            std::memcpy(seed.Bytes, &owner, sizeof(owner));
            jxq::MrcKeyPair pair;
            if(!seed.DeriveDataKeypair("PublicData", pair))
                std::abort();
            for(uint32_t slot = 0; slot < SLOTS && older.size() < KEYS; slot++)
            {
                older.push_back(Signed(proof, pair, slot));
                if(newer.size() < DIFFERING)
                    newer.push_back(Signed(newer_proof, pair, slot));
            }
        }
    }
    static osn::KVPairMetadataNet Signed(osn::KVPairMetadataNet r, const jxq::MrcKeyPair& owner,
                                         uint32_t slot)
    {
        r.key = osn::DkvsKey::FromPrivateKey(owner, int(slot));
        r.Sign(owner);
        return r;
    }
};

// The records as stored rows, and the blob they name as stored, before the store starts.
void Store(dkvs_test::StoreNode& node, const std::vector<osn::KVPairMetadataNet>& records)
{
    ext::RocksDB entries, values;
    entries = node.storage.GetFamily(osn::GlobalStorage::MAIN, "dkvs.kvpair_entry");
    values = node.storage.GetFamily(osn::GlobalStorage::MAIN, "dkvs.kvpair_value");
    for(const osn::KVPairMetadataNet& r : records)
    {
        const osn::KVPairMetadataLocal row = osn::KVPairMetadataLocal::FromFirst(r);
        if(!entries.Set(ext::SliceValue(r.key.Bytes, sizeof(r.key.Bytes)),
                        ext::SliceValue(&row, sizeof(row))) ||
           !values.Set(ext::SliceValue(r.blob_id.Bytes, sizeof(r.blob_id.Bytes)), ext::SliceValue("blob", 4)))
            std::abort();
    }
}

void BytesUntilAgree(benchmark::State& state)
{
    os::_details::SetLogWriteFunction([](const char*, const char*, int, const char*, int, void*) {}, nullptr);
    const Records records;
    std::vector<osn::KVPairMetadataNet> second = records.older;
    std::copy(records.newer.begin(), records.newer.end(), second.begin());
    for(auto _ : state)
    {
        dkvs_test::StoreSwarm w(4650, 2, 0);
        w.Net().tracing = false;
        Store(w[0], records.older);
        Store(w[1], second);
        uint64_t bytes = 0;
        w.Net().tap = [&](const fabric::Host&, const fabric::Host&, const uint8_t* d, uint32_t n)
        {
            if(n >= 2 && d[0] == 'k')
                bytes += n;
        };
        if(!w[0].Start(w.ids[0]) || !w[1].Start(w.ids[1]) ||
           !w.RunUntil([&] { return w.AgreeOnRoot(); }, 600000))
            state.SkipWithError("the stores did not agree");
        w.Net().tap = nullptr;
        const double every = double(KEYS) * (2 + osn::KVPairMetadataNet::SIZE);
        state.counters["sync_bytes"] = double(bytes);
        state.counters["every_record_bytes"] = every;
        state.counters["ratio"] = double(bytes) / every;
    }
}
} // namespace

BENCHMARK(BytesUntilAgree)->Iterations(1)->Unit(benchmark::kSecond);
