#pragma once
// osn::NodeAccountMigration: the node's account migration: the service (MigrationCore) over the
// node's network core, and its host over the node's local users, signed-in user and replicated
// store. The node holds one for its whole life; the C calls reach it through
// QuorvelFullNode::SetAccountMigration, its tick through the node's routine (OnSecond), and the
// node's Term ends it before the node's services stop.
//
// Threads: as MigrationCore; the host's calls come under its lock.
// On failure: the store's calls do nothing, and answer false, without a replicated store.
#include "qmx_vyra/src/replica/migration/migration_core.h"

namespace osn
{
class LocalUser;
class QuorvelFullNode;

class NodeMigrationHost final : public MigrationHost
{
public:
    NodeMigrationHost(QuorvelFullNode& node, LocalUser& user) : _node(node), _user(user) {}

    int UserFind(const ContactAddress& address) override;
    bool UserLogin(int index, const HashValue& hash) override;
    bool UserLoginWithRootSeed(int index, const jxq::MrcRootSecretSeed& seed) override;
    bool UserCreate(const rt::String_Ref& passcode, uint32_t flags,
                    const jxq::MrcRootSecretSeed& seed) override;
    bool UserMigrate(const rt::String_Ref& name, const LocalUserMigrated& record) override;
    bool GetSignedInAccount(MigrationAccount& out) override;
    bool VerifyPasscode(const rt::String_Ref& passcode) override;
    bool CopyCurrentShadowedPasscode(osn_view& view, HashValue& out) override;
    bool PrepareMigrationData(LocalUserMigrated& out) override;
    void Preload(uint32_t slot, const jxq::PublicKey& owner) override;
    bool HasValue(uint32_t slot, const jxq::PublicKey& owner) override;
    bool IsValueMissing(uint32_t slot, const jxq::PublicKey& owner) override;
    bool LoadPrivate(uint32_t slot, const jxq::ED_PrivateKey& key, std::string& out) override;

private:
    QuorvelFullNode& _node;
    LocalUser& _user;
};

class NodeAccountMigration
{
public:
    NodeAccountMigration(QuorvelFullNode& node, LocalUser& user);

    MigrationCore& Get() { return _migration; }
    void OnSecond() { _migration.OnTick(); }
    void Term() { _migration.Term(); }

private:
    NodeMigrationHost _host;
    MigrationCore _migration;
};
} // namespace osn
