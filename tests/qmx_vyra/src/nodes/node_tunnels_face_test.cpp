// The user's peer tunnels as the receive road and the contact operations reach them through the
// node: present only while the tunnels run, a served file answered by its record, and a contact
// the relay removes gone from the book and from the files offered to it; large files hashed,
// offered and found again through the same face.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/media_prepare.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
// The tunnels need NETSVC_MLT on the core; with it a sign-in starts them and GetPeerTunnels stops
// answering null.
constexpr uint32_t MASK =
    jxq::NETSVC_DHT | jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC | jxq::NETSVC_MLT;

TEST(NodeTunnelsFace, ServedFilesAnswerWhileTheTunnelsRunAndARemovedContactLosesThem)
{
    testing_support::TempFolder temp;
    fabric::Fabric net{53};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    jxq::DhtAddress id;
    id.RandomFromSeed(1);
    ASSERT_TRUE(core.Start(rt::String_Ref("face"), 5000, id, MASK));
    osn::QuorvelEvents events;
    // The node works on core and events, so both are made before it, and at the end it is signed
    // out and terminated before the core stops.
    auto node = std::make_unique<osn::QuorvelFullNode>(core, events, temp / "keychain");
    ASSERT_TRUE(node->Init(osn::settings::DefaultGlobalSwarm(), temp / "data", temp / "cache",
                           temp / "download", 6, osn::MODULE_REPLAY_POSTPONED));
    EXPECT_EQ(node->GetPeerTunnels(), nullptr) << "nobody signed in";
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, 0x41, sizeof(seed.Bytes));
    ASSERT_TRUE(node->GetUserSessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    // The book's handle for the new record is the contact id that the offers and the removal below
    // go by.
    const osn_contact contact =
        osn_contact(node->GetContacts()._InsertContact(vyra_testing::MakePerson(*node, 0x42, 3))->Handle);
    osn::NodePeerTunnels* face = node->GetPeerTunnels();
    ASSERT_NE(face, nullptr);

    const std::string path = temp.Put("offered.bin", "bytes of a file");
    // A made-up hash, not the file's digest: the tunnels keep the offer under the hash they are
    // given, and IsServedTo needs both that hash and the contact to match.
    osn::FileHash hash;
    std::memset(hash.Bytes, 0x5A, sizeof(hash.Bytes));
    osn::FileMetadata metadata;
    osn::PeerTunnelsCore& tunnels = node->GetUserModules().GetPeerTunnels();
    ASSERT_TRUE(tunnels.AddFileSource(path.c_str(), hash, "", metadata, contact));
    EXPECT_TRUE(face->IsServedTo(hash.Bytes, contact));
    EXPECT_FALSE(face->IsServedTo(hash.Bytes, contact + 1));

    osn::NodeLargeFiles* files = node->GetLargeFiles();
    ASSERT_NE(files, nullptr);
    osn_media_prepare_task task{};
    task.contacts[0] = contact, task.count = 1;
    // AddFileSource writes into filled: the hash in bytes 0 to 31, then the file's size in bytes
    // 32 to 39, here 15.
    uint8_t computed[32], expected[32], filled[48];
    ext::ipp::Sha256("bytes of a file", 15, expected);
    ASSERT_TRUE(files->ComputeFileHash(path.c_str(), computed, task));
    EXPECT_EQ(std::memcmp(computed, expected, 32), 0);
    ASSERT_TRUE(files->AddFileSource(path.c_str(), computed, R"({"duration":3})", filled, contact));
    EXPECT_EQ(std::memcmp(filled, computed, 32), 0);
    uint64_t size = 0;
    std::memcpy(&size, filled + 32, 8);
    EXPECT_EQ(size, 15u);
    std::string full;
    ASSERT_TRUE(files->GetFileFullPath(computed, full));
    // The full path comes back resolved, so the expected one goes through realpath too; a
    // temporary folder reached through a symbolic link would otherwise compare unequal.
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(path.c_str(), resolved), nullptr);
    EXPECT_EQ(full, resolved);
    EXPECT_EQ(files->GetFileHint(computed), R"({"duration":3})");
    EXPECT_TRUE(files->AddFileSourceAllowedPeer(computed, contact));
    EXPECT_TRUE(face->IsServedTo(computed, contact));
    const uint8_t unknown[32] = {1};
    EXPECT_FALSE(files->GetFileFullPath(unknown, full)) << "a hash nobody serves";

    // The one call takes the contact out of the book and out of the file's offers; without the
    // second part its old handle would still pass IsServedTo.
    node->ContactRemove(contact);
    EXPECT_EQ(node->GetContacts().GetContact(contact), nullptr);
    EXPECT_FALSE(face->IsServedTo(hash.Bytes, contact)) << "the file is no longer offered to it";

    ASSERT_TRUE(node->GetUserSessions().UserLogout(false));
    // face and files were fetched while the user was signed in, so the test asks the node afresh
    // here and does not use the old pointers.
    EXPECT_EQ(node->GetPeerTunnels(), nullptr);
    EXPECT_EQ(node->GetLargeFiles(), nullptr);
    node->Term();
    core.Stop();
}
} // namespace
