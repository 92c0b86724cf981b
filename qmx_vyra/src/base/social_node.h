#pragma once
// osn::SocialNode: what the contact book, and later the replicated store and the apps, take from
// the node and its signed-in user, through one abstract interface: the network core and its clock,
// the user store, the relay's contact points, and the user's address, keys and name with the key
// agreements made from them. The node and the local user implement it; tests give a fake.
//
// Threads: every member may be called from any thread at once.
// On failure: as each member says.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstdint>
#include <string>

struct osn_async_data_fetch;

namespace jxq
{
class NetworkServiceCore;
class MrcContactsControl;
} // namespace jxq

namespace osn
{
class MessagingNode;
class UserStorage;

// The user's named data key pairs.
enum DataKeyRole : int
{
    DATA_KEY_PUBLIC_DATA,  // "PublicData": the user's public records
    DATA_KEY_PRIVATE_INFO, // "PrivateInfo": the user's private records
    DATA_KEY_KVS4,         // "KVS4"
};

class SocialNode
{
public:
    // Null while the node runs no network core.
    virtual jxq::NetworkServiceCore* GetNetworkCore() = 0;
    // Network milliseconds: every time the book stores or compares.
    virtual int64_t GetNetworkTime() const = 0;
    // Wall-clock milliseconds, for the daily replicated save.
    virtual int64_t GetWallClockTime() const = 0;
    // The signed-in user's store; closed while nobody is signed in.
    virtual UserStorage& GetUserStorage() = 0;
    // The relay recomputes the user's contact points from the book.
    virtual void UpdateContactPoints(bool force) = 0;
    virtual jxq::MrcContactsControl& GetContactsControl() = 0;

    // The signed-in user's social-id public key.
    virtual const ContactAddress& GetMyAddress() const = 0;
    virtual const jxq::PublicKey& GetDataKey(DataKeyRole role) const = 0;
    // The name stored in the user's folder; empty when none.
    virtual rt::String_Ref GetUserName() const = 0;
    // Keeps a name of 1 to 63 bytes; false otherwise.
    virtual bool UserSetName(const rt::String_Ref& name) = 0;

    // The secret shared with a person and the precomputed box key for boxes to and from them.
    // False when the address is no valid key.
    virtual bool SetupPeerCryptography(const ContactAddress& address, uint8_t secret[32],
                                       jxq::EC_Cryptography& box) const = 0;
    // SHA-256 of the key agreement of the user's social-id key with the address.
    virtual bool SetupPeerMutual(const ContactAddress& address, uint8_t secret[32]) const = 0;
    // SHA-256 of the community address followed by the user's community secret base.
    virtual bool SetupCommunityMutual(const ContactAddress& address, uint8_t secret[32]) const = 0;

    // What the contact database image takes. A node where nobody is signed in answers as given
    // here: no views, no secret, no replicated store, and events that reach nobody.
    //
    // This machine's device model code, and the location code of the node's external address.
    virtual uint8_t GetDeviceModel() const { return 0; }
    virtual uint16_t GetLocation() const { return 0; }
    // A cipher secret derived from the user's private key and the label; false without a user.
    virtual bool DeriveCipherSecret(const rt::String_Ref& /*label*/, uint8_t /*out*/[32]) const
    {
        return false;
    }
    // Appends the user's 42-byte social-view passcode records and answers how many.
    virtual uint32_t SerializeViewsForContactDatabase(std::string& /*out*/) const { return 0; }
    // Merges view records read from an image; true when the user's views changed.
    virtual bool MergeSocialViewsFromContactDatabase(const uint8_t* /*records*/, uint32_t /*count*/)
    {
        return false;
    }
    // The user's private record of the slot in the replicated store, under the "PrivateInfo" key
    // pair: saved at the network time with the lifetime in days, and loaded (false when absent).
    virtual void SavePrivateRecord(uint32_t /*slot*/, int64_t /*time*/, const void* /*data*/,
                                   uint32_t /*size*/, uint32_t /*ttl_days*/)
    {
    }
    virtual bool LoadPrivateRecord(uint32_t /*slot*/, std::string& /*out*/) { return false; }
    // Delivers an event to the pages.
    virtual void PushNodeEvent(osn_event /*event*/, const void* /*param*/) {}

    // What the relay's contact repository takes: the user's keys at work, each unmasked only
    // inside the call (a signature with the social-id key, a sealed box opened with the box key
    // pair, a copy of the root seed), and the removal of a contact with everything kept for it.
    virtual bool SignAsUser(uint8_t /*signature*/[64], const void* /*data*/, uint32_t /*length*/) const
    {
        return false;
    }
    virtual bool OpenSealedToUser(const void* /*data*/, uint32_t /*length*/, uint8_t* /*out*/) const
    {
        return false;
    }
    virtual bool RevealRootSeed(jxq::MrcRootSecretSeed& /*out*/) const { return false; }
    virtual void ContactRemove(osn_contact /*handle*/) {}

    // What the built-in records and the user's own record take.
    //
    // A public record of the replicated store: the slot of the data key, opened with the 32-byte
    // value secret; its timestamp into *time when given. False when absent.
    virtual bool LoadPublicRecord(uint32_t /*slot*/, const jxq::PublicKey& /*data_key*/,
                                  const uint8_t /*secret*/[32], std::string& /*out*/, int64_t* /*time*/)
    {
        return false;
    }
    // The older form of a built-in account's records: a private slot of the data key, opened with
    // a private shadow key.
    virtual bool LoadShadowedRecord(uint32_t /*slot*/, const jxq::PublicKey& /*data_key*/,
                                    const uint8_t /*shadow*/[32], std::string& /*out*/, int64_t* /*time*/)
    {
        return false;
    }
    // The user's own records under the "PublicData" key pair: a public slot saved signed with its
    // private key, the user's address as value secret; and the older private slot of that pair.
    virtual void SaveMyPublicRecord(uint32_t /*slot*/, int64_t /*time*/, const void* /*data*/,
                                    uint32_t /*size*/, uint32_t /*ttl_days*/)
    {
    }
    virtual bool LoadMyLegacyPublicRecord(uint32_t /*slot*/, std::string& /*out*/) { return false; }
    // Asks the store to fetch a data key's profile and avatar ahead of need.
    virtual void PreloadPublicRecords(const jxq::PublicKey& /*data_key*/) {}
    // Writes the avatar file of the user's folder and, unless local only, stores the image through
    // the book's SetMyAvatar; false when the file was not written.
    virtual bool UserSetAvatar(const rt::String_Ref& /*image*/, bool /*local_only*/) { return false; }
    // The node's copy of the user's social flag, kept beside the own record's.
    virtual void SetUserSocialFlag(osn_social_flag /*flag*/) {}
    // The pages' locale: 0 English, 1 Russian; others as the process default.
    virtual osn_locale GetLocale() const { return 0; }

    // What communities take.
    //
    // As LoadPublicRecord; with a fetch record a record not held here is asked of the swarm and
    // the fetch answered later, once, on another thread.
    virtual bool FetchPublicRecord(uint32_t slot, const jxq::PublicKey& data_key, const uint8_t secret[32],
                                   std::string& out, const osn_async_data_fetch* /*fetch*/)
    {
        return LoadPublicRecord(slot, data_key, secret, out, nullptr);
    }
    // A public record of the key pair's own, signed with it at the network time and sealed with
    // the 32-byte value secret.
    virtual void SavePublicRecord(uint32_t /*slot*/, const jxq::ED_PrivateKey& /*key*/, int64_t /*time*/,
                                  const void* /*data*/, uint32_t /*size*/, const uint8_t /*secret*/[32],
                                  uint32_t /*ttl_days*/)
    {
    }
    // Keeps a record alive (renewed below 2 days of life to 31 days), or stops doing so.
    virtual void KeepRecordAlive(uint32_t /*slot*/, const jxq::PublicKey& /*data_key*/, bool /*on*/) {}
    // The device's time zone in hours, -12 to 12; 0 until set.
    virtual int8_t GetDeviceTimeZone() const { return 0; }
    // The feed store keeps the link of a community just listed.
    virtual void SaveCommunityLink(osn_contact /*community*/) {}

    // The message side of the node through which the book sends its notices (greetings, group
    // control); null while the node sends nothing.
    virtual MessagingNode* GetMessagingNode() { return nullptr; }

protected:
    ~SocialNode() = default;
};
} // namespace osn
