#pragma once
// What the replicated store's fuzz targets share: a ready store on a quiet core, holding a few
// values of its own, so that records, leaves and blobs of known keys exist to be hit.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "tests/qmx_vyra/src/replica/dkvs/dkvs_lone_store.h"

#include <string>
#include <vector>

namespace fuzz
{
struct ReadyStore : dkvs_test::LoneStore
{
    std::vector<osn::KVPairMetadataNet> records;
    uint32_t inputs = 0;

    ReadyStore()
    {
        Quiet(net);
        Check(Start());
        const int64_t now = core.GetNetworkTime();
        osn::DkvsStoreCore::ValueSecret secret;
        std::memset(secret.Bytes, 1, sizeof(secret.Bytes));
        for(uint8_t i = 0; i < 10; i++)
        {
            jxq::MrcRootSecretSeed seed;
            std::memset(seed.Bytes, 1 + i % 3, sizeof(seed.Bytes));
            jxq::MrcKeyPair owner;
            Check(seed.DeriveDataKeypair("PublicData", owner));
            const std::string value(size_t(i) * 700, char('a' + i));
            store->SavePublic(1 + i, owner, now + i, value.data(), uint32_t(value.size()), secret, 1);
            Work(4);
            osn::KVPairMetadataLocal local;
            if(store->_GetKVPairMetadata(osn::DkvsKey::FromPrivateKey(owner, 1 + i), local))
                records.push_back(local.current);
        }
    }
    // Every 16 inputs, one round of the load thread.
    void Round()
    {
        if(++inputs % 16 == 0)
        {
            net.Run(100);
            store->_ServiceRound();
        }
    }
};
} // namespace fuzz
