/*
 * Lets an account migration act on the node through a host object that forwards its requests to
 * whichever part holds the state. Finding, logging in, creating and migrating users go to the user
 * sessions, questions about the signed-in account go to the local user, and slot values go to the
 * replicated store. The host keeps no results of its own, and it asks the node for the store on
 * each call because there may be none.
 */
#include "qmx_vyra/src/nodes/node_account_migration.h"

#include "qmx_vyra/src/base/contact.h"
#include "qmx_vyra/src/nodes/quorvel.h"

namespace osn
{
// The migration is handed the host, so the class must declare _host first: members are built in
// declaration order, not in the order of this list.
NodeAccountMigration::NodeAccountMigration(QuorvelFullNode& node, LocalUser& user)
    : _host(node, user), _migration(node.QuorvelCore::GetNetworkCore(), _host)
{
}

int NodeMigrationHost::UserFind(const ContactAddress& address)
{
    return _node.GetUserSessions().UserFind(address);
}

bool NodeMigrationHost::UserLogin(int index, const HashValue& hash)
{
    return _node.GetUserSessions().UserLogin(index, hash);
}

bool NodeMigrationHost::UserLoginWithRootSeed(int index, const jxq::MrcRootSecretSeed& seed)
{
    return _node.GetUserSessions().UserLoginWithRootSeed(index, seed);
}

bool NodeMigrationHost::UserCreate(const rt::String_Ref& passcode, uint32_t flags,
                                   const jxq::MrcRootSecretSeed& seed)
{
    return _node.GetUserSessions().UserCreate(passcode, flags, &seed);
}

bool NodeMigrationHost::UserMigrate(const rt::String_Ref& name, const LocalUserMigrated& record)
{
    return _node.GetUserSessions().UserMigrate(name, record);
}

// The name the account goes by is its own record's in the book.
bool NodeMigrationHost::GetSignedInAccount(MigrationAccount& out)
{
    // Without a chosen view or keys nothing is written to the output.
    if(_user.GetCurrentView() == VIEW_NONE || !_user.HasKeys())
        return false;
    out.address = _user.GetMyAddress();
    out.public_data = _user.GetDataKey(DATA_KEY_PUBLIC_DATA);
    out.private_info = _user.GetDataKey(DATA_KEY_PRIVATE_INFO);
    const auto* own = static_cast<const Contact*>(_node.GetContacts().GetContact(osn_contact(0)));
    // The user name stands in when the book has no own record or its name is empty.
    const rt::String_Ref name = own && own->Info.name.length
                                    ? rt::String_Ref(own->Info.name.text, own->Info.name.length)
                                    : _user.GetUserName();
    out.name.assign(name.Begin(), name.GetLength());
    return true;
}

bool NodeMigrationHost::VerifyPasscode(const rt::String_Ref& passcode)
{
    return _user.VerifyPasscode(passcode);
}

bool NodeMigrationHost::CopyCurrentShadowedPasscode(osn_view& view, HashValue& out)
{
    // Set even when the copy below fails, so the view alone does not show success.
    view = _user.GetCurrentView();
    return _user.CopyCurrentShadowedPasscode(out);
}

bool NodeMigrationHost::PrepareMigrationData(LocalUserMigrated& out)
{
    return _user.PrepareMigrationData(out);
}

// Does nothing when the node has no store.
void NodeMigrationHost::Preload(uint32_t slot, const jxq::PublicKey& owner)
{
    if(ReplicatedStore* store = _node.GetReplicatedStore())
        store->Preload(slot, owner);
}

bool NodeMigrationHost::HasValue(uint32_t slot, const jxq::PublicKey& owner)
{
    const ReplicatedStore* store = _node.GetReplicatedStore();
    return store && store->HasValue(slot, owner);
}

// Without a store both this and HasValue answer false, so a false here does not mean that the
// value exists.
bool NodeMigrationHost::IsValueMissing(uint32_t slot, const jxq::PublicKey& owner)
{
    const ReplicatedStore* store = _node.GetReplicatedStore();
    return store && store->IsValueMissing(slot, owner);
}

bool NodeMigrationHost::LoadPrivate(uint32_t slot, const jxq::ED_PrivateKey& key, std::string& out)
{
    ReplicatedStore* store = _node.GetReplicatedStore();
    // Without a store the answer is false and the output stays as it was.
    return store && store->LoadPrivate(slot, key, out, nullptr);
}
} // namespace osn
