// The node's own account migration: after osn_init the migration calls reach it, and the node's
// routine ticks it once a second; in a child process over a started node.
#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/nodes/lib_api_user.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/nodes/c_texts.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using c_texts::Cstr;

std::string WordsOf(uint8_t fill)
{
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, fill, sizeof(seed.Bytes));
    rt::String words;
    jxq::MnemonicEncode(seed.Bytes, jxq::MrcRootSecretSeed::KEY_BYTES, words);
    return std::string(words.Begin(), words.GetLength());
}

void MigrationOverTheNode(const std::string& folder)
{
    UseProcessOptions("-node");
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    vyra_testing::FakeReplicatedStoreMaker store;
    const std::string data = folder + "/data";
    const osn_cstr dir = Cstr(data);
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    CHILD_CHECK(node.GetAccountMigration() != nullptr);

    // The words of an account this device lacks, set up as a new account; a passcode is reset only
    // once that is done.
    const std::string words = WordsOf(0x33), pass = "pass", fresh = "fresh";
    const osn_cstr words_text = Cstr(words), pass_text = Cstr(pass), fresh_text = Cstr(fresh);
    CHILD_CHECK(osn_migrate_start_on_new_device_with_mnemonic(&words_text));
    CHILD_CHECK(osn_migrate_get_state() == 5 && !osn_migrate_is_login());
    CHILD_CHECK(osn_migrate_account_name_on_new_device().length > 1);
    CHILD_CHECK(!osn_migrate_reset_passcode(&fresh_text, 0));
    CHILD_CHECK(osn_migrate_reborn(&pass_text));
    CHILD_CHECK(osn_migrate_get_state() == 6 && node.IsUserSignedIn());
    CHILD_CHECK(osn_migrate_reset_passcode(&fresh_text, 0) && osn_user_verify_passcode(&fresh_text));
    osn_migrate_stop();
    CHILD_CHECK(osn_migrate_get_state() == 0);

    // The same words again: the account is here now, and the node's tick signs it in.
    CHILD_CHECK(osn_user_logout());
    CHILD_CHECK(osn_migrate_start_on_new_device_with_mnemonic(&words_text));
    CHILD_CHECK(osn_migrate_is_login());
    CHILD_CHECK(testing_support::WaitUntil([] { return osn_migrate_get_state() == 6; }));
    CHILD_CHECK(node.IsUserSignedIn());
    osn_migrate_stop();

    // A new device's link, on a core that runs tunnels.
    if(node.GetNetworkCore()->GetMultiLinkTunnels())
    {
        osn::api_str link = osn::api_str::Adopt(osn_migrate_start_on_new_device());
        CHILD_CHECK(osn::QRLinks::Recognize(rt::String_Ref(static_cast<const char*>(link.data),
                                                           link.length)) == osne_qrlink_account_migrate);
        CHILD_CHECK(osn_migrate_get_state() == 1);
    }
    osn_term();
}

TEST(NodeAccountMigration, TheCallsAndTheTickReachTheNodesMigration)
{
    testing_support::TempFolder temp;
    RunInChild([&] { MigrationOverTheNode(temp.path); });
}
} // namespace
