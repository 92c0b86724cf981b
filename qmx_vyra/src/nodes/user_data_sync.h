#pragma once
// The user's six replicated values, as (key, slot) pairs in the order used everywhere:
// ("PublicData", 2) avatar, ("PublicData", 1) profile, ("PublicData", 3), ("PublicData", 4)
// public community list, ("PrivateInfo", 1) contact database, ("PrivateInfo", 2) preferences.
// At sign-in they are followed and kept alive, and their store keys (bytes 0..30 of the public
// key, then the slot) are written to the user's "keys" file, by which a removed user's values are
// released later; at sign-out they are let go, whether a view is open or the views are locked.
// The health figures say how long the avatar, profile and contact database will still live.
//
// osn::UserDataStore is what this takes of the replicated store; the node adapts its store to it.
//
// Threads: called on the sign-in and sign-out thread, and the health figures from C-call threads.
// On failure: the keys file not written is reported as false; the store calls report nothing.
#include "qmx_net/src/mrc/mrc_keys.h"

#include <cstdint>
#include <string>

namespace osn
{
class LocalUser;

class UserDataStore
{
public:
    virtual void Track(uint8_t slot, const jxq::PublicKey& key) = 0;
    virtual void Untrack(uint8_t slot, const jxq::PublicKey& key) = 0;
    // The node keeps the user's values alive with renewal below 2 days, to 31 days.
    virtual void MaintainKeyAlive(uint8_t slot, const jxq::PublicKey& key, uint32_t renew_below_days,
                                  uint32_t target_days) = 0;
    virtual void UnmaintainKeyAlive(uint8_t slot, const jxq::PublicKey& key) = 0;
    // Network milliseconds at which the stored version's lifetime ends; false when none is held.
    virtual bool GetExpiry(uint8_t slot, const jxq::PublicKey& key, int64_t& expiry) const = 0;

protected:
    ~UserDataStore() = default;
};

bool SetupDataSync(const LocalUser& user, UserDataStore& store);
void CancelDataSync(const LocalUser& user, UserDataStore& store);
// score: the average remaining lifetime of the three main values in thousandths of 31 days, at
// most 1000; full: whether the shortest of them still has 31 days (see the .cpp). False, with both
// 0, when no view is open.
bool GetUserDataHeathy(const LocalUser& user, const UserDataStore& store, int64_t now, int& score, int& full);
} // namespace osn
