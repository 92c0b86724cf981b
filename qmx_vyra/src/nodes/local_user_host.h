#pragma once
// osn::LocalUserHost: what the signed-in user needs of the node that owns it: the network clock,
// the node's events, the contact book's save after the passcodes changed, and the user's records
// in the replicated store. The node implements it; tests give a recording fake.
//
// Threads: called on the thread of the user operation that needs it.
// On failure: the loads answer false when the store holds no such value.
#include <cstdint>
#include <string>

enum osn_event : uint32_t;

namespace jxq
{
struct PublicKey;
}

namespace osn
{
class LocalUserHost
{
public:
    virtual int64_t GetNetworkTime() const = 0;
    virtual void RaiseEvent(osn_event event) = 0;
    // The contact database, which carries the passcode records, is serialised again and saved
    // locally, and with replicated_now also to the replicated store at once.
    virtual void OnContactDatabaseModified(bool replicated_now) = 0;
    // The text of the user's own profile record (slot 1 of the "PublicData" key).
    virtual bool LoadOwnProfile(const jxq::PublicKey& public_data_key, std::string& out) = 0;
    // The decompressed image of the user's own contact database (slot 1 of the "PrivateInfo" key).
    virtual bool LoadOwnContactImage(const jxq::PublicKey& private_info_key, std::string& out) = 0;

protected:
    ~LocalUserHost() = default;
};
} // namespace osn
