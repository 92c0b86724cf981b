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
#include "qmx_vyra/src/base/contact_base.h"

#include <cstdint>

namespace jxq
{
class NetworkServiceCore;
class MrcContactsControl;
} // namespace jxq

namespace osn
{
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

protected:
    ~SocialNode() = default;
};
} // namespace osn
