// The node's loads of records from the replicated store for the C calls: a person's public record
// (opened with the person's address, or with a secret given), and a private record of a key the
// caller holds. Each answers a block of osn_alloc the caller releases with osn_free, or 0 and
// null when nothing is held yet; a fetch record lets the value come later through its callback.
#include "qmx_vyra/src/base/contact.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>

namespace osn
{
namespace
{
osn_cdata Handed(bool loaded, const std::string& value)
{
    return loaded ? ReturnBytes(value.data(), value.size()) : osn_cdata{0, nullptr};
}
} // namespace

osn_cdata QuorvelFullNode::LoadPublicDataFromDkvs(int slot, const Contact& contact,
                                                  const osn_async_data_fetch* fetch)
{
    jxq::PublicKey key;
    std::memcpy(key.Bytes, contact.DataKey, sizeof(key.Bytes));
    return LoadPublicDataFromDkvsWithSecret(slot, key, contact.Address, fetch);
}

osn_cdata QuorvelFullNode::LoadPublicDataFromDkvsWithSecret(int slot, const jxq::PublicKey& key,
                                                            const uint8_t secret[32],
                                                            const osn_async_data_fetch* fetch)
{
    std::string value;
    return Handed(FetchPublicRecord(uint32_t(slot), key, secret, value, fetch), value);
}

osn_cdata QuorvelFullNode::LoadPrivateDataFromDkvs(int slot, const jxq::ED_PrivateKey& key,
                                                   const osn_async_data_fetch* fetch)
{
    ReplicatedStore* store = GetReplicatedStore();
    std::string value;
    return Handed(store && store->LoadPrivate(uint32_t(slot), key, value, fetch), value);
}
bool QuorvelFullNode::FetchPublicRecord(uint32_t slot, const jxq::PublicKey& data_key,
                                        const uint8_t secret[32], std::string& out,
                                        const osn_async_data_fetch* fetch)
{
    ReplicatedStore* store = GetReplicatedStore();
    return store && store->LoadPublic(slot, data_key, secret, out, fetch);
}

void QuorvelFullNode::SavePublicRecord(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time,
                                       const void* data, uint32_t size, const uint8_t secret[32],
                                       uint32_t ttl_days)
{
    if(ReplicatedStore* store = GetReplicatedStore())
        store->SavePublic(slot, key, time, data, size, secret, ttl_days);
}

void QuorvelFullNode::KeepRecordAlive(uint32_t slot, const jxq::PublicKey& data_key, bool on)
{
    ReplicatedStore* store = GetReplicatedStore();
    if(store && on)
        store->MaintainKeyAlive(slot, data_key, KEEP_ALIVE_RENEW_BELOW_DAYS, KEEP_ALIVE_TARGET_DAYS);
    else if(store)
        store->UnmaintainKeyAlive(slot, data_key);
}
} // namespace osn
