// Tunnels and files between contacts on the seeded datagram fabric with lossy links: a fetch seen
// live, then resumed after the downloader's restart from its resume data, a refused request, and
// two devices of a contact on one cable.
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_download.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"
#include "tests/qmx_vyra/src/replica/peer_tunnels/peer_fabric.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace osn;
using peer_tunnels_test::PeerFabric;
using peer_tunnels_test::PeerUser;

namespace
{
constexpr double LOSS = 0.05;

std::string Bytes(size_t size)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; i++)
        bytes[i] = char(i * 131 + i / 251);
    return bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// a offers a file of `size` bytes to b; b adds it as a download from a. Its metadata, b's handle
// at a and a's at b.
FileMetadata Offer(PeerFabric& f, size_t size, const std::string& bytes, osn_contact* b_handle = nullptr,
                   osn_contact* a_handle = nullptr)
{
    PeerUser &a = f[0], &b = f[1];
    auto [b_at_a, a_at_b] = peer_tunnels_test::PeerWorld::Befriend(a, b);
    const std::string offered = a.folder / "offered.bin";
    std::ofstream(offered, std::ios::binary) << bytes.substr(0, size);
    FileMetadata metadata;
    EXPECT_TRUE(PeerTunnelsCore::ComputeFileHash(offered.c_str(), metadata.hash, nullptr));
    EXPECT_TRUE(a.tunnels.AddFileSource(offered.c_str(), metadata.hash, "", metadata, b_at_a));
    b.tunnels.AddDownload(metadata, "fetched.bin", "", a_at_b, a.Device());
    if(b_handle)
        *b_handle = b_at_a;
    if(a_handle)
        *a_handle = a_at_b;
    return metadata;
}

bool HasState(PeerTunnelsCore& tunnels, const FileHash& hash, uint32_t state)
{
    FileRecord record;
    return tunnels.GetDownloadRecord(hash, record) && record.state == state;
}
} // namespace

TEST(PeerFilesOnFabric, ALossyFetchResumesAfterARestartWithoutWritingAnOffsetTwice)
{
    PeerFabric f(71, LOSS);
    ASSERT_TRUE(f.Started());
    PeerUser& b = f[1];
    const size_t size = 2 * 1024 * 1024;
    const std::string bytes = Bytes(size);
    osn_contact a_at_b = 0;
    const FileMetadata metadata = Offer(f, size, bytes, nullptr, &a_at_b);
    const FileHash& hash = metadata.hash;
    ASSERT_TRUE(b.tunnels.ControlDownload(hash, false));

    // Live: downloading (0x08) with bytes arriving, until about a third has come.
    bool downloading = false;
    FileDownloadStatus status;
    ASSERT_TRUE(f.RunUntil(
        [&]
        {
            if(!b.tunnels.GetDownloadStatus(hash, status))
                return false;
            downloading = downloading || (status.state == DOWNLOAD_DOWNLOADING && status.available > 0);
            return status.available >= size / 3;
        },
        120'000));
    EXPECT_TRUE(downloading);
    EXPECT_EQ(status.total, size);

    // The downloader restarts; its resume data says how much of the file it holds.
    b.tunnels.Term();
    f.net.Run(200);
    ext::RocksDB control;
    control = b.social.GetUserStorage().GetDatabase().Get("file_download_control", false);
    std::string resume;
    ASSERT_TRUE(control.Get(ext::SliceValue(hash.Bytes, 32), resume));
    const uint64_t held = jxq::MultiLinkTunnels::GetControlBlockNumDownloadedBytes(
        reinterpret_cast<const uint8_t*>(resume.data()), uint32_t(resume.size()), size);
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, size);
    // What it holds is marked, so a second write of any of those offsets would show.
    const std::string temporary =
        b.tunnels.GetBaseDirectory() + "fetched.bin" + FileDownload::TEMPORARY_SUFFIX;
    {
        const std::string marks(held, '\xEE');
        const int fd = ::open(temporary.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, marks.data(), marks.size(), 0), ssize_t(marks.size()));
        ::close(fd);
    }

    ASSERT_TRUE(b.tunnels.Init(b.downloads.c_str(), b.Device()));
    ASSERT_TRUE(b.tunnels.ControlDownload(hash, false));
    ASSERT_TRUE(f.RunUntil([&] { return HasState(b.tunnels, hash, DOWNLOAD_COMPLETED); }, 240'000));
    const std::string fetched = ReadFile(b.tunnels.GetBaseDirectory() + "fetched.bin");
    ASSERT_EQ(fetched.size(), size);
    EXPECT_EQ(fetched.substr(0, held), std::string(held, '\xEE')) << "rewritten after the restart";
    EXPECT_TRUE(fetched.compare(held, std::string::npos, bytes, held, std::string::npos) == 0)
        << "the rest is the offered file's";

    // b offers a copy of it in turn: the file's path is the offered copy's first, the download's
    // when asked for that, and the download's again once the copy has changed.
    const std::string copy = b.folder / "copy.bin";
    std::ofstream(copy, std::ios::binary) << bytes;
    FileMetadata offered;
    ASSERT_TRUE(b.tunnels.AddFileSource(copy.c_str(), hash, "", offered, a_at_b));
    auto path_of = [&](int mode)
    {
        std::string path;
        (void)b.tunnels.GetFileFullPath(hash, path, mode);
        return std::filesystem::path(path).filename().string();
    };
    EXPECT_EQ(path_of(FULLPATH_ANY), "copy.bin");
    EXPECT_EQ(path_of(FULLPATH_SERVED), "copy.bin");
    EXPECT_EQ(path_of(FULLPATH_DOWNLOADED), "fetched.bin");
    const struct timespec changed[2] = {{offered.modified + 60, 0}, {offered.modified + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), changed, 0), 0);
    EXPECT_EQ(path_of(FULLPATH_ANY), "fetched.bin");
}

TEST(PeerFilesOnFabric, ARequestForAFileNoLongerOfferedToTheContactIsRejectedOverALossyLink)
{
    PeerFabric f(72, LOSS);
    ASSERT_TRUE(f.Started());
    PeerUser &a = f[0], &b = f[1];
    const std::string bytes = Bytes(40'000);
    osn_contact b_at_a = 0;
    const FileMetadata metadata = Offer(f, bytes.size(), bytes, &b_at_a);
    // The last contact taken off: the record stays, offered to nobody.
    ASSERT_TRUE(a.tunnels.RemoveFileSource(metadata.hash, b_at_a));
    ASSERT_TRUE(b.tunnels.ControlDownload(metadata.hash, false));
    EXPECT_TRUE(f.RunUntil([&] { return HasState(b.tunnels, metadata.hash, DOWNLOAD_REJECTED); }, 60'000));
}

TEST(PeerTunnelsOnFabric, TwoDevicesOfAContactShareOneCableThatOutlivesItsTunnelsOverLossyLinks)
{
    PeerFabric f(73, LOSS, {0x31, 0x32, 0x32}); // b and c are two devices of one user
    ASSERT_TRUE(f.Started());
    PeerUser &a = f[0], &b = f[1], &c = f[2];
    auto [b_at_a, a_at_b] = peer_tunnels_test::PeerWorld::Befriend(a, b);
    EXPECT_EQ(peer_tunnels_test::PeerWorld::Add(c, a, true), a_at_b);
    a.tunnels.OnAccessPointsObserved(b_at_a, c.Device(), c.AccessPoints(), 1);
    const PeerScenario files{b_at_a, TUNNEL_SCENARIO_FILE_TRANSFER};
    const jxq::DhtAddress first = b.Device(), second = c.Device();
    auto one = a.tunnels._GetCable(files, &first).first;
    auto two = a.tunnels._GetCable(files, &second).first;
    ASSERT_TRUE(one.IsValid());
    ASSERT_TRUE(two.IsValid());
    EXPECT_TRUE(
        f.RunUntil([&] { return a.Mlt().IsTunnelConnected(one) && a.Mlt().IsTunnelConnected(two); }, 30'000));
    EXPECT_EQ(a.tunnels.GetCableCount(), 1u);
    EXPECT_EQ(a.tunnels.GetEndpoints(files).size(), 2u);
    // Each device's side found a's tunnel on a cable of its own for a.
    EXPECT_EQ(b.tunnels.GetEndpoints({a_at_b, TUNNEL_SCENARIO_FILE_TRANSFER}).size(), 1u);
    EXPECT_EQ(c.tunnels.GetEndpoints({a_at_b, TUNNEL_SCENARIO_FILE_TRANSFER}).size(), 1u);

    a.tunnels.RemoveTunnels(b_at_a);
    EXPECT_TRUE(f.RunUntil([&] { return a.tunnels.GetEndpoints(files).empty(); }, 10'000));
    EXPECT_EQ(a.tunnels.GetCableCount(), 1u);
    auto again = a.tunnels._GetCable(files, &first).first;
    ASSERT_TRUE(again.IsValid());
    EXPECT_TRUE(f.RunUntil([&] { return a.Mlt().IsTunnelConnected(again); }, 30'000));
    EXPECT_EQ(a.tunnels.GetCableCount(), 1u);
}

TEST(PeerFilesOnFabric, AnOfferDeletedForEveryoneLetsTheRunningTransferFinishButNoNewOne)
{
    PeerFabric f(74, LOSS);
    ASSERT_TRUE(f.Started());
    PeerUser &a = f[0], &b = f[1];
    const size_t size = 1024 * 1024;
    const std::string bytes = Bytes(size);
    osn_contact a_at_b = 0;
    const FileMetadata metadata = Offer(f, size, bytes, nullptr, &a_at_b);
    ASSERT_TRUE(b.tunnels.ControlDownload(metadata.hash, false));
    FileDownloadStatus status;
    ASSERT_TRUE(f.RunUntil(
        [&] { return b.tunnels.GetDownloadStatus(metadata.hash, status) && status.available > 0; }, 60'000));
    ASSERT_LT(status.available, size);
    ASSERT_TRUE(a.tunnels.RemoveFileSource(metadata.hash, osn_contact(-3)));
    FileRecord record;
    EXPECT_FALSE(a.tunnels.GetServedRecord(metadata.hash, record));
    ASSERT_TRUE(f.RunUntil([&] { return HasState(b.tunnels, metadata.hash, DOWNLOAD_COMPLETED); }, 120'000));
    EXPECT_EQ(ReadFile(b.tunnels.GetBaseDirectory() + "fetched.bin"), bytes);

    // Asked for again later, the file is offered to nobody.
    ::unlink((b.tunnels.GetBaseDirectory() + "fetched.bin").c_str());
    b.tunnels.RemoveDownload(metadata.hash);
    b.tunnels.AddDownload(metadata, "again.bin", "", a_at_b, a.Device());
    ASSERT_TRUE(b.tunnels.ControlDownload(metadata.hash, false));
    EXPECT_TRUE(f.RunUntil([&] { return HasState(b.tunnels, metadata.hash, DOWNLOAD_REJECTED); }, 60'000));
}
