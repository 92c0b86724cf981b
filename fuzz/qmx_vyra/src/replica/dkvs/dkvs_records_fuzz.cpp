// Metadata records as peers and the cloud send them, applied as a store applies them: the input is
// 8 bytes of network time, then 160-byte records, each with a byte before it whose low bit forces
// the update (as the node's own proofs of work are). Whatever arrives, an unforced record is taken
// exactly when it is newer than the key's, a forced one unless the key holds a later version, and
// the sync tree's root is the XOR of the checksums of the records the map holds.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key_map.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_record_acceptance.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_tables.h"

#include <cstring>
#include <map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 8)
        return 0;
    static dkvs_test::Tables tables;
    fuzz::Check(tables.open);
    int64_t now;
    std::memcpy(&now, data, 8);
    osn::DKVSTree tree;
    osn::DkvsKeyMap map(tree, tables.blobs, tables.entries, nullptr);
    std::map<osn::DkvsKey, osn::KVPairMetadataNet> taken;
    for(size_t at = 8; at + 1 + osn::KVPairMetadataNet::SIZE <= size; at += 1 + osn::KVPairMetadataNet::SIZE)
    {
        osn::KVPairMetadataNet record;
        std::memcpy(&record, data + at + 1, sizeof(record));
        (void)osn::DkvsRecordAcceptance::Verify(record, now);
        const bool force = data[at] & 1;
        auto known = taken.find(record.key);
        const bool newer = known == taken.end() || osn::DkvsRecordAcceptance::IsNewer(record, known->second);
        const bool updated = map.Update(record, force);
        if(force)
            fuzz::Check(updated == (known == taken.end() ||
                                    !osn::DkvsRecordAcceptance::IsLaterVersion(known->second, record)));
        else
            fuzz::Check(updated == newer);
        if(updated)
            taken[record.key] = record;
    }
    uint32_t expected = 0;
    for(const auto& [key, record] : taken)
    {
        osn::KVPairMetadataLocal local;
        fuzz::Check(map.Get(key, local) && std::memcmp(&local.current, &record, sizeof(record)) == 0);
        expected ^= record.GetTreeChecksum();
    }
    uint32_t root = 0;
    fuzz::Check(tree.GetNodeCrc(nullptr, 0, root) && root == expected);
    return 0;
}
