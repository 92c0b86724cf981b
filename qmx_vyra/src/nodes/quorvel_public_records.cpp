// The node's side of the contact book's public records: anyone's public slot opened with its
// value secret, a built-in account's older private slot opened with its shadow, and the signed-in
// user's own records under the "PublicData" key pair, saved signed with its private key and
// sealed with the user's address. The private key is unmasked only for the one call. Without a
// replicated store, or with nobody signed in for the user's own records, loads find nothing and
// saves store nothing.
#include "qmx_vyra/src/base/culture.h"
#include "qmx_vyra/src/nodes/quorvel.h"

namespace osn
{
namespace
{
// The profile and the avatar, which the book reads of a person before it shows them.
constexpr uint32_t PRELOADED_SLOTS[] = {1, 2};
} // namespace

bool QuorvelFullNode::LoadPublicRecord(uint32_t slot, const jxq::PublicKey& data_key,
                                       const uint8_t secret[32], std::string& out, int64_t* time)
{
    ReplicatedStore* store = GetReplicatedStore();
    return store && store->LoadPublic(slot, data_key, secret, out, nullptr, time);
}

bool QuorvelFullNode::LoadShadowedRecord(uint32_t slot, const jxq::PublicKey& data_key,
                                         const uint8_t shadow[32], std::string& out, int64_t* time)
{
    ReplicatedStore* store = GetReplicatedStore();
    return store && store->LoadShadowed(slot, data_key, shadow, out, time);
}

void QuorvelFullNode::SaveMyPublicRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                                         uint32_t ttl_days)
{
    jxq::ED_PrivateKey key;
    if(_user.SocialPublicSK(key))
        SavePublicRecord(slot, key, time, data, size, _user.GetMyAddress().Bytes, ttl_days);
}

bool QuorvelFullNode::LoadMyLegacyPublicRecord(uint32_t slot, std::string& out)
{
    jxq::ED_PrivateKey key;
    ReplicatedStore* store = GetReplicatedStore();
    return store && _user.SocialPublicSK(key) && store->LoadPrivate(slot, key, out, nullptr);
}

void QuorvelFullNode::PreloadPublicRecords(const jxq::PublicKey& data_key)
{
    if(ReplicatedStore* store = GetReplicatedStore())
        for(uint32_t slot : PRELOADED_SLOTS)
            store->Preload(slot, data_key);
}

osn_locale QuorvelFullNode::GetLocale() const
{
    const osn_locale own = _locale.load();
    return own ? own : g_Locale.load();
}
} // namespace osn
