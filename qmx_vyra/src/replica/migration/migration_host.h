#pragma once
// osn::MigrationHost: what the account migration takes from the node besides the network core:
// the device's local users (find, sign in by passcode hash or root seed, create, take in a moved
// account), the signed-in user's account and views on the old device, and the replicated store's
// records of the account being moved.
//
// Threads: called from the migration's callers (C calls, the tunnel manager's threads and the
// ticking thread), one at a time under the migration's lock, except the signed-in user's calls,
// which the old device makes on C-call threads.
// On failure: false, -1 or an empty result.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/nodes/local_user_records.h"

#include <cstdint>
#include <string>

namespace osn
{
// The signed-in user's account as the old device announces it.
struct MigrationAccount
{
    ContactAddress address{};
    jxq::PublicKey public_data{}, private_info{};
    std::string name;
};

class MigrationHost
{
public:
    // Local users of this device.
    virtual int UserFind(const ContactAddress& address) = 0;
    virtual bool UserLogin(int index, const HashValue& hash) = 0;
    virtual bool UserLoginWithRootSeed(int index, const jxq::MrcRootSecretSeed& seed) = 0;
    virtual bool UserCreate(const rt::String_Ref& passcode, uint32_t flags,
                            const jxq::MrcRootSecretSeed& seed) = 0;
    virtual bool UserMigrate(const rt::String_Ref& name, const LocalUserMigrated& record) = 0;

    // The signed-in user: false while no view is open.
    virtual bool GetSignedInAccount(MigrationAccount& out) = 0;
    virtual bool VerifyPasscode(const rt::String_Ref& passcode) = 0;
    // The current view and its passcode hash.
    virtual bool CopyCurrentShadowedPasscode(osn_view& view, HashValue& out) = 0;
    virtual bool PrepareMigrationData(LocalUserMigrated& out) = 0;

    // The replicated store: records of an owner key by slot.
    virtual void Preload(uint32_t slot, const jxq::PublicKey& owner) = 0;
    virtual bool HasValue(uint32_t slot, const jxq::PublicKey& owner) = 0;
    virtual bool IsValueMissing(uint32_t slot, const jxq::PublicKey& owner) = 0;
    virtual bool LoadPrivate(uint32_t slot, const jxq::ED_PrivateKey& key, std::string& out) = 0;

protected:
    ~MigrationHost() = default;
};
} // namespace osn
