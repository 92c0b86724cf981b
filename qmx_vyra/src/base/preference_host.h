#pragma once
// osn::PreferenceHost: what the preferences take from the node: the network clock, the user's
// private preferences record (private slot 2 under the user's "PrivateInfo" key pair) and public
// profile (public slot 1 under the "PublicData" key pair, with the value secret of the user's own
// record) in the replicated store, and the discovery app's copy of the hidden addresses.
// The node implements it over its store and apps; tests give a fake or a store of their own.
//
// Threads: called from the preferences' callers (the C interface, the node's message handling and
// the store's update callback), several at once, and under the preferences' lock.
// On failure: the loads answer false when there is no value (or no user); the saves report
// nothing, as the store does not.
#include "qmx_vyra/src/base/address_bytes.h"

#include <cstdint>
#include <string>

namespace osn
{
class PreferenceHost
{
public:
    static constexpr uint32_t PREFERENCES_SLOT = 2; // private
    static constexpr uint32_t PROFILE_SLOT = 1;     // public

    virtual int64_t GetNetworkTime() const = 0;
    virtual bool LoadPrivateRecord(uint32_t slot, std::string& out) = 0;
    virtual void SavePrivateRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                                   uint32_t ttl_days) = 0;
    virtual bool LoadPublicRecord(uint32_t slot, std::string& out) = 0;
    virtual void SavePublicRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                                  uint32_t ttl_days) = 0;
    // The discovery app's hidden set.
    virtual void DiscoveryHide(const AddressBytes& address) = 0;
    virtual void DiscoveryUnhide(const AddressBytes& address) = 0;

protected:
    ~PreferenceHost() = default;
};
} // namespace osn
