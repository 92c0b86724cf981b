// The two copies of the contact database image, and when each is written: the local copy in the
// user store after every change, encrypted with a secret of the user's; the replicated copy as the
// user's private record, which the user's other devices merge.
#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/base/user_storage.h"

namespace osn
{
namespace
{
// The label of the local copy's cipher secret: 13 characters, the same on every node.
constexpr char LOCAL_COPY_LABEL[] = "contact.image";
static_assert(sizeof(LOCAL_COPY_LABEL) == 14);
constexpr char LOCAL_COPY_KEY[] = "last_contacts";
constexpr char LAST_REPLICATED_WRITE_KEY[] = "last_write_dkvs";
constexpr uint32_t CONTACT_DATABASE_SLOT = 1;
constexpr uint32_t REPLICATED_LIFETIME_DAYS = 100;

// AES-256-CBC in place over whole blocks, keyed by the user's secret of the label, its vector
// seeded with the length.
bool CipherLocalCopy(const SocialNode& node, std::string& bytes, bool encrypt)
{
    uint8_t key[32];
    if(!node.DeriveCipherSecret(rt::String_Ref(LOCAL_COPY_LABEL), key))
        return false;
    sec::_details::CipherInitVec<16> iv;
    iv.Init(uint32_t(bytes.size()));
    const auto* vector = reinterpret_cast<const uint8_t*>(iv.DWords);
    const auto size = uint32_t(bytes.size());
    bool ok = encrypt ? ext::ipp::Aes256CbcEncrypt(key, vector, bytes.data(), bytes.data(), size)
                      : ext::ipp::Aes256CbcDecrypt(key, vector, bytes.data(), bytes.data(), size);
    ext::ipp::SecureWipe(key, sizeof(key));
    return ok;
}

const unsigned char* Bytes(const std::string& image)
{
    return reinterpret_cast<const unsigned char*>(image.data());
}
} // namespace

void Contacts::_SaveToLocalCopy(const unsigned char* image, unsigned length)
{
    if(!length)
        return;
    const size_t padded =
        (size_t(length) + ext::ipp::AES_BLOCK_SIZE - 1) / ext::ipp::AES_BLOCK_SIZE * ext::ipp::AES_BLOCK_SIZE;
    std::string copy(reinterpret_cast<const char*>(image), length);
    copy.resize(padded, '\0');
    if(CipherLocalCopy(_node, copy, true))
        (void)_node.GetUserStorage().GetRuntime().Set(LOCAL_COPY_KEY, copy);
}

void Contacts::_LoadFromLocalCopy()
{
    std::string copy;
    if(!_node.GetUserStorage().GetRuntime().Get(LOCAL_COPY_KEY, copy) || copy.empty() ||
       copy.size() % ext::ipp::AES_BLOCK_SIZE)
        return;
    if(CipherLocalCopy(_node, copy, false))
        (void)_MergeImage(Bytes(copy), unsigned(copy.size()), true);
}

void Contacts::_SaveToDkvsStore(const unsigned char* image, unsigned length)
{
    _save_pending.store(false);
    const int64_t now = _node.GetWallClockTime();
    (void)_node.GetUserStorage().GetRuntime().Set(LAST_REPLICATED_WRITE_KEY,
                                                  ext::SliceValue(&now, sizeof(now)));
    if(length)
        _node.SavePrivateRecord(CONTACT_DATABASE_SLOT, _node.GetNetworkTime(), image, length,
                                REPLICATED_LIFETIME_DAYS);
}

uint32_t Contacts::_LoadFromDkvsStore()
{
    std::string image;
    if(!_node.LoadPrivateRecord(CONTACT_DATABASE_SLOT, image))
        return 0;
    return _DeserializeAndMerge(Bytes(image), unsigned(image.size()));
}

void Contacts::_ContactDatabaseModified(bool light, bool local_only)
{
    {
        // In place: the stamp changes no map, so it publishes nothing and may run inside a writer.
        os::ThreadSafeMutable<ContactList>::Updater update(_list);
        update._ConstObject().SetModified(_node.GetNetworkTime());
    }
    _revision.fetch_add(1);
    if(!light)
        _node.UpdateContactPoints(true);
    std::string image;
    (void)_SerializeContactDatabase(image);
    _SaveToLocalCopy(Bytes(image), unsigned(image.size()));
    if(local_only)
        return;
    if(light)
        _save_pending.store(true);
    else
        _SaveToDkvsStore(Bytes(image), unsigned(image.size()));
}

void Contacts::_SaveReplicatedCopyNow()
{
    std::string image;
    (void)_SerializeContactDatabase(image);
    _SaveToDkvsStore(Bytes(image), unsigned(image.size()));
}

void Contacts::OnDkvsStoreUpdated()
{
    const uint32_t merged = _LoadFromDkvsStore();
    if(!merged || (merged & IMAGE_MERGE_DAMAGED))
        return;
    std::string image;
    if(merged & IMAGE_MERGE_CHANGED)
    {
        (void)_SerializeContactDatabase(image);
        _SaveToLocalCopy(Bytes(image), unsigned(image.size()));
        _node.UpdateContactPoints(true);
        _node.PushNodeEvent(osne_event_my_contacts_sync, nullptr);
    }
    if(merged & IMAGE_MERGE_LOCAL_EXTRA)
    {
        if(image.empty())
            (void)_SerializeContactDatabase(image);
        _SaveToDkvsStore(Bytes(image), unsigned(image.size()));
    }
    else if(merged & IMAGE_MERGE_LOCAL_NEWER)
        _save_pending.store(true);
    if(merged & IMAGE_MERGE_VIEWS_CHANGED)
        _node.PushNodeEvent(osne_event_my_passcode_sync, nullptr);
}
} // namespace osn
