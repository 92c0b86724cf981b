// A file offered by one user and fetched by a contact whose device is in another network
// namespace, the two namespaces joined by a bridge: the transfer crosses a real LAN of veth links,
// not loopback. Needs root; skips, saying why, without it.
#include "tests/qmx_net/fabric/namespace_bridge.h"
#include "tests/qmx_vyra/src/replica/peer_tunnels/peer_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using peer_tunnels_test::PeerUser;
using peer_tunnels_test::PeerWorld;

// A path that cannot be opened gives an empty string, not an error, so a failed fetch shows up as
// a mismatch against the expected bytes.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(PeerFilesAcrossNamespaces, AContactInAnotherNamespaceFetchesTheOfferedFile)
{
    fabric::NamespaceBridge lan(2);
    if(!lan.Why().empty())
        GTEST_SKIP() << lan.Why();
    // Declared after the bridge and before the users, so when an assertion leaves the test early
    // the users go first, then their cores, then the namespaces.
    std::unique_ptr<jxq::NetworkServiceCore> cores[2];
    std::unique_ptr<PeerUser> users[2] = {std::make_unique<PeerUser>(0x51), std::make_unique<PeerUser>(0x52)};
    PeerUser &a = *users[0], &b = *users[1];
    for(size_t i = 0; i < 2; i++)
    {
        // A Linux socket belongs to the namespace its thread is in when it is created, so each
        // core is built and started inside its own one. Started outside, the two would not have to
        // cross the bridge.
        const bool started = lan[i].Run(
            [&]
            {
                cores[i] = std::make_unique<jxq::NetworkServiceCore>();
                return cores[i]->Start(std::string(1, char('a' + i)), 0, {}, jxq::NETSVC_MLT, {}, nullptr, 0);
            });
        ASSERT_TRUE(started);
        ASSERT_TRUE(users[i]->Start(cores[i].get(), uint8_t(0xE0 + i)));
    }
    const osn_contact b_at_a = PeerWorld::Add(a, b, true), a_at_b = PeerWorld::Add(b, a, true);
    // Each side is handed the other's device and access points directly, under its own handle for
    // that contact.
    a.tunnels.OnAccessPointsObserved(b_at_a, b.Device(), b.AccessPoints(), 1);
    b.tunnels.OnAccessPointsObserved(a_at_b, a.Device(), a.AccessPoints(), 1);

    std::string bytes(2'000'000, '\0');
    // Since 131 is odd, i * 131 alone repeats every 256 bytes. The slow second term breaks that:
    // byte 0 is 0 but byte 4096 is 1, so a block written at the wrong offset is noticed.
    for(size_t i = 0; i < bytes.size(); i++)
        bytes[i] = char(i * 131 + i / 4093);
    const std::string offered = a.folder / "large.bin";
    // The unnamed stream closes at the end of the statement, so the whole file is on disk before
    // it is hashed.
    std::ofstream(offered, std::ios::binary) << bytes;
    osn::FileHash hash;
    ASSERT_TRUE(osn::PeerTunnelsCore::ComputeFileHash(offered.c_str(), hash, nullptr));
    osn::FileMetadata metadata;
    ASSERT_TRUE(a.tunnels.AddFileSource(offered.c_str(), hash, "", metadata, b_at_a));
    b.tunnels.AddDownload(metadata, "large.bin", "", a_at_b, a.Device());
    ASSERT_TRUE(b.tunnels.ControlDownload(hash, false));
    osn::FileRecord record;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return b.tunnels.GetDownloadRecord(hash, record) && record.state == osn::DOWNLOAD_COMPLETED; },
        std::chrono::seconds(60)));
    std::string path;
    ASSERT_TRUE(b.tunnels.GetFileFullPath(hash, path, osn::FULLPATH_DOWNLOADED));
    EXPECT_EQ(ReadFile(path), bytes);

    // Tunnels end before the core they were started on, and the core is destroyed in the namespace
    // it was started in.
    for(size_t i = 0; i < 2; i++)
    {
        users[i]->tunnels.Term();
        lan[i].Run([&] { cores[i].reset(); });
    }
    users[0].reset(), users[1].reset();
    os::DelayedGarbageCollection::Flush();
}
} // namespace
