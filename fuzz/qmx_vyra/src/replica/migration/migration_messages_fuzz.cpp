// Migration messages from a peer, in every role and state the service reaches, with a tick after
// each: the state stays one of the eight, the role stays, and the only account the new device
// takes in is one whose record's seed grows its address, with at most 32 views.
// Input: the scenario byte, a byte of the store's answers, then messages as a 16-bit length and
// its bytes; the rest after the flags is also the contact database copy the store gives.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/replica/migration/migration_core.h"
#include "qmx_vyra/src/replica/migration/migration_messages.h"

#include <cstring>
#include <string>

namespace
{
jxq::MrcRootSecretSeed Seed()
{
    // The seed is the same on every call, so the keys in Account, the record from
    // PrepareMigrationData and the mnemonic words all start from one secret.
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, 0x51, sizeof(seed.Bytes));
    seed.Bytes[27] = 0;
    return seed;
}

// The one account of the run, its keys grown once.
struct Account
{
    osn::MigrationAccount keys;
    Account()
    {
        // One pair is reused for three derivations, so each public key has to be copied out before
        // the next call overwrites it. The address is the social identity's public key, which is
        // what UserMigrate recomputes from a seed.
        jxq::MrcKeyPair pair;
        const jxq::MrcRootSecretSeed seed = Seed();
        fuzz::Check(seed.DeriveSocialIdKeypair(pair));
        std::memcpy(keys.address.Bytes, pair.GetPublicKey().Bytes, 32);
        fuzz::Check(seed.DeriveDataKeypair("PublicData", pair));
        keys.public_data = pair.GetPublicKey();
        fuzz::Check(seed.DeriveDataKeypair("PrivateInfo", pair));
        keys.private_info = pair.GetPublicKey();
        keys.name = "Ann";
    }
};
const Account& TheAccount()
{
    // Built on first use and kept for the process, so the derivations and their checks run once
    // and not for every input.
    static const Account account;
    return account;
}

// Stands in for the account store. Its answers depend only on these fields, which the flags byte
// and Reach set, so an input replays the same way.
struct Host final : osn::MigrationHost
{
    bool held = false, contacts = false, profile_missing = false, avatar_missing = false;
    std::string image;

    // Index 0 is the one account there is; UserLoginWithRootSeed accepts that index and no other.
    int UserFind(const osn::ContactAddress&) override { return held ? 0 : -1; }
    bool UserLogin(int, const osn::HashValue&) override { return held; }
    bool UserLoginWithRootSeed(int index, const jxq::MrcRootSecretSeed&) override { return index == 0; }
    bool UserCreate(const rt::String_Ref&, uint32_t, const jxq::MrcRootSecretSeed&) override { return true; }
    bool UserMigrate(const rt::String_Ref&, const osn::LocalUserMigrated& record) override
    {
        // The count is checked before anything else. Then the address is grown again from the
        // record's own seed, so a record pairing one account's seed with another's address stops
        // the run here.
        fuzz::Check(record.count <= osn::MIGRATED_PASSCODES_MAX);
        jxq::MrcRootSecretSeed seed;
        std::memcpy(seed.Bytes, record.seed, sizeof(seed.Bytes));
        jxq::MrcKeyPair identity;
        fuzz::Check(seed.DeriveSocialIdKeypair(identity) &&
                    std::memcmp(identity.GetPublicKey().Bytes, record.address, 32) == 0);
        return true;
    }
    bool GetSignedInAccount(osn::MigrationAccount& out) override
    {
        out = TheAccount().keys;
        return true;
    }
    bool VerifyPasscode(const rt::String_Ref& passcode) override
    {
        return passcode == rt::String_Ref("main");
    }
    bool CopyCurrentShadowedPasscode(osn_view& view, osn::HashValue& out) override
    {
        view = 0;
        std::memset(out.Bytes, 7, sizeof(out.Bytes));
        return true;
    }
    bool PrepareMigrationData(osn::LocalUserMigrated& out) override
    {
        // Zeroing the whole record leaves its count at 0, and seed and address come from the same
        // account, so this record passes both checks in UserMigrate when scenario 4 feeds it back.
        std::memset(static_cast<void*>(&out), 0, sizeof(out));
        std::memcpy(out.address, TheAccount().keys.address.Bytes, 32);
        const jxq::MrcRootSecretSeed seed = Seed();
        std::memcpy(out.seed, seed.Bytes, sizeof(out.seed));
        return true;
    }
    void Preload(uint32_t, const jxq::PublicKey&) override {}
    bool HasValue(uint32_t, const jxq::PublicKey&) override { return contacts; }
    bool IsValueMissing(uint32_t slot, const jxq::PublicKey&) override
    {
        return slot == 1 ? profile_missing : avatar_missing;
    }
    bool LoadPrivate(uint32_t, const jxq::ED_PrivateKey&, std::string& out) override
    {
        out = image;
        return contacts;
    }
};

fuzz::OneCore& Core()
{
    // Shared by all inputs, while the MigrationCore on top of it is built anew for each one.
    static fuzz::OneCore one(jxq::NETSVC_MLT);
    return one;
}

template <typename Message> void Feed(osn::MigrationCore& m, const Message& message)
{
    // The struct's own bytes are the message, so it must be laid out exactly as it travels.
    m.OnMessageReceived(reinterpret_cast<const uint8_t*>(&message), sizeof(message));
}

osn::MigrationAnnounce Announce()
{
    osn::MigrationAnnounce a{};
    a.type = osn::MIGRATION_ANNOUNCE;
    a.mode = 1;
    std::memcpy(a.address, TheAccount().keys.address.Bytes, 32);
    std::memcpy(a.public_data, TheAccount().keys.public_data.Bytes, 32);
    std::memcpy(a.private_info, TheAccount().keys.private_info.Bytes, 32);
    return a;
}

// Brings the service to the scenario's role and state.
void Reach(uint8_t scenario, osn::MigrationCore& m, Host& host)
{
    std::string link;
    // Scenario 0 falls to the default and leaves the service uninitialised, so messages also meet
    // it before any role is chosen.
    switch(scenario)
    {
    case 1: fuzz::Check(m.InitAsNewDevice(link)); break;
    case 2:
    case 3:
    case 4:
        // Set before the announcement is fed, so a lookup made while handling it already sees
        // whether the account is held. Scenario 4 goes one step further than 2 and feeds the
        // matching record too.
        host.held = scenario == 3;
        fuzz::Check(m.InitAsNewDevice(link));
        Feed(m, Announce());
        if(scenario == 4)
        {
            osn::MigrationRecord record{};
            record.type = osn::MIGRATION_RECORD;
            fuzz::Check(host.PrepareMigrationData(record.record));
            Feed(m, record);
        }
        break;
    case 5:
    case 6:
    case 7:
    {
        // The old device starts from a link, so an offer that is zero but for its tag is composed
        // into the text it reads.
        osn::QRLinks::Migrate offer{};
        offer.Tag = osn::QRLinks::Migrate::TAG;
        rt::String text;
        osn::QRLinks::Compose(osne_qrlink_account_migrate, &offer, offer.GetSize(), text);
        fuzz::Check(m.InitAsOldDevice(text, 1));
        if(scenario >= 6)
        {
            // Scenario 6 replies with mode 0 and scenario 7 with mode 1; scenario 5 stops before
            // any reply.
            osn::MigrationModeReply reply{osn::MIGRATION_MODE, uint8_t(scenario == 6 ? 0 : 1), {}};
            Feed(m, reply);
        }
        break;
    }
    case 8:
    case 9:
    {
        host.held = scenario == 9;
        const jxq::MrcRootSecretSeed seed = Seed();
        rt::String words;
        jxq::MnemonicEncode(seed.Bytes, jxq::MrcRootSecretSeed::KEY_BYTES, words);
        fuzz::Check(m.InitAsNewDeviceWithMnemonic(words));
        break;
    }
    default: break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 2)
        return 0;
    // Declared before the service that is given it, so it is destroyed after it.
    Host host;
    osn::MigrationCore migration(Core().core, host);
    const uint8_t scenario = data[0] % 10, flags = data[1];
    host.contacts = flags & 1, host.profile_missing = flags & 2, host.avatar_missing = flags & 4;
    host.image.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    Reach(scenario, migration, host);
    // Read only after Reach, which is what sets the role; from here no message may change it.
    const int role = migration.GetRole();
    for(size_t at = 2; at + 2 <= size;)
    {
        // The length is cut to what is left: with size 10 and at 2, bytes FF FF ask for 65535 but
        // give 6, and at then becomes 10 and ends the loop. A zero length still delivers an empty
        // message and moves on by 2.
        const size_t length = std::min<size_t>(size_t(data[at] | data[at + 1] << 8), size - at - 2);
        migration.OnMessageReceived(data + at + 2, uint32_t(length));
        migration.OnTick();
        // The passcode is the one VerifyPasscode accepts, and the call is made in every role, not
        // just on the old device.
        if(flags & 8)
            (void)migration.ConfirmOnOldDevice(rt::String_Ref("main"));
        fuzz::Check(migration.GetRole() == role);
        fuzz::Check(migration.GetState() >= 0 && migration.GetState() <= 7);
        at += 2 + length;
    }
    // An input of just two bytes never enters the loop, so this tick is the only one its scenario
    // gets.
    migration.OnTick();
    fuzz::Check(migration.GetState() >= 0 && migration.GetState() <= 7);
    return 0;
}
