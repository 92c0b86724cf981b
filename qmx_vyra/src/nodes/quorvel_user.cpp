// The node's side of its signed-in user: the user's records in the replicated store (its contact
// database in private slot 1 of the "PrivateInfo" key, its profile in public slot 1 of the
// "PublicData" key) and the passcode records the contact database carries.
#include "qmx_vyra/src/base/device_model.h"
#include "qmx_vyra/src/nodes/quorvel.h"

namespace osn
{
namespace
{
constexpr uint32_t CONTACT_DATABASE_SLOT = 1;
constexpr uint32_t PROFILE_SLOT = 1;
} // namespace

uint8_t QuorvelFullNode::GetDeviceModel() const { return uint8_t(GetCurrentDeviceModel()); }

uint32_t QuorvelFullNode::SerializeViewsForContactDatabase(std::string& out) const
{
    return uint32_t(_user._SerializeViewsForContactDatabase(out));
}

bool QuorvelFullNode::MergeSocialViewsFromContactDatabase(const uint8_t* records, uint32_t count)
{
    // The records are packed, so they are read in place.
    return _user._MergeSocialViewsFromContactDatabase(reinterpret_cast<const LocalViewPasscode*>(records),
                                                      count);
}

void QuorvelFullNode::SavePrivateRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                                        uint32_t ttl_days)
{
    jxq::ED_PrivateKey key;
    ReplicatedStore* store = GetReplicatedStore();
    if(store && _user.SocialPrivateSK(key))
        store->SavePrivate(slot, key, time, data, size, ttl_days);
}

bool QuorvelFullNode::LoadPrivateRecord(uint32_t slot, std::string& out)
{
    jxq::ED_PrivateKey key;
    ReplicatedStore* store = GetReplicatedStore();
    return store && _user.SocialPrivateSK(key) && store->LoadPrivate(slot, key, out, nullptr);
}

void QuorvelFullNode::OnContactDatabaseModified(bool replicated_now)
{
    Contacts& book = _modules.GetContacts();
    if(book.IsInitialised())
        book._ContactDatabaseModified(!replicated_now, false);
}

bool QuorvelFullNode::LoadOwnProfile(const jxq::PublicKey& public_data_key, std::string& out)
{
    // The user's own public records open with the user's address.
    return LoadPublicRecord(PROFILE_SLOT, public_data_key, _user.GetMyAddress().Bytes, out, nullptr);
}

bool QuorvelFullNode::LoadOwnContactImage(const jxq::PublicKey& /*private_info_key*/, std::string& out)
{
    std::string packed;
    return LoadPrivateRecord(CONTACT_DATABASE_SLOT, packed) &&
           Contacts::DecompressContactsData(reinterpret_cast<const unsigned char*>(packed.data()),
                                            unsigned(packed.size()), out);
}
} // namespace osn
