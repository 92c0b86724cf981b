// Files offered to contacts and fetched from them, over a real tunnel on loopback and on one
// user's own tunnels core.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_vyra/src/base/media_prepare.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_download.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/qmx_vyra/src/replica/peer_tunnels/peer_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace osn;
using peer_tunnels_test::PeerUser;
using peer_tunnels_test::PeerWorld;
using testing_support::WaitUntil;

namespace
{
// Deterministic content: the same size gives the same bytes, so a test can rebuild them instead of
// keeping them. The i / 251 term stops the pattern from repeating every 256 bytes: byte 256 is 1,
// not 0, and the second 64 KiB chunk starts with 5, so swapped or shifted chunks change the hash.
std::string Bytes(size_t size)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; i++)
        bytes[i] = char(i * 131 + i / 251);
    return bytes;
}

// Replaces whatever the file held. The temporary stream closes within the statement, so a stat or
// hash right after sees the full content.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Whole seconds, the same precision the metadata carries; -1 when the file cannot be examined.
int64_t ModifiedTime(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : -1;
}

// Most tests pass a short label to get a distinct key with no file behind it. The check is an
// EXPECT because a fatal assertion cannot be used in a function that returns a value.
FileHash HashOf(const std::string& bytes)
{
    FileHash hash;
    EXPECT_TRUE(ext::ipp::Sha256(bytes.data(), bytes.size(), hash.Bytes));
    return hash;
}

// One user's tunnels on a core that only runs the tunnel module, for the records.
struct OneUser : PeerWorld
{
    OneUser() : PeerWorld({0x41}) {}
    PeerUser& user() { return (*this)[0]; }
    PeerTunnelsCore& tunnels() { return user().tunnels; }
};

// Keeps each report and asks for a stop from the report numbered stop_after on: with 2, the first
// call returns 1 < 2, true, and the second 2 < 2, false. The default lets an ordinary hash run to
// its end.
class CountingProgress final : public FileHashProgress
{
public:
    explicit CountingProgress(uint32_t stop_after = ~0u) : _stop_after(stop_after) {}
    bool Report(uint32_t thousandths) override
    {
        reports.push_back(thousandths);
        return reports.size() < _stop_after;
    }
    std::vector<uint32_t> reports;

private:
    uint32_t _stop_after;
};
} // namespace

TEST(FileServing, RecordsArePathsRelativeInsideTheBaseDirectoryAndAbsoluteElsewhere)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    // The base directory ends with its separator, so names are appended to it directly.
    const std::string inside = world.tunnels().GetBaseDirectory() + "inside.bin";
    const std::string outside = world.user().folder / "outside.bin";
    WriteFile(inside, Bytes(100));
    WriteFile(outside, Bytes(200));
    FileMetadata metadata;
    // These are not the hashes of the two files, and the offers still succeed: the caller's hash
    // is taken as the record's key without reading the content.
    const FileHash first = HashOf("1"), second = HashOf("2");
    ASSERT_TRUE(world.tunnels().AddFileSource(inside.c_str(), first, "hint", metadata, ANY_REQUESTER));
    // The metadata is filled in by the offer from the file on disk.
    EXPECT_EQ(metadata.size, 100u);
    EXPECT_EQ(metadata.modified, ModifiedTime(inside));
    ASSERT_TRUE(world.tunnels().AddFileSource(outside.c_str(), second, "", metadata, ANY_REQUESTER));
    FileRecord record;
    ASSERT_TRUE(world.tunnels().GetServedRecord(first, record));
    // Only the part below the base directory is kept, and the absolute flag is absent; the second
    // record has the full path and the flag.
    EXPECT_EQ(record.path, "inside.bin");
    EXPECT_EQ(record.flags, FILE_RECORD_CONTACT_ENTRIES);
    EXPECT_EQ(record.hint, "hint");
    EXPECT_EQ(record.state, DOWNLOAD_COMPLETED);
    ASSERT_TRUE(world.tunnels().GetServedRecord(second, record));
    EXPECT_EQ(record.path, outside);
    EXPECT_EQ(record.flags, FILE_RECORD_CONTACT_ENTRIES | FILE_RECORD_ABSOLUTE_PATH);
    std::string path;
    EXPECT_TRUE(world.tunnels().GetFileFullPath(second, path, FULLPATH_SERVED));
    EXPECT_EQ(path, outside);
    // The hash is only served, not downloaded. A failed lookup also clears the output, which still
    // held the path from the call before.
    EXPECT_FALSE(world.tunnels().GetFileFullPath(second, path, FULLPATH_DOWNLOADED));
    EXPECT_TRUE(path.empty());
    // A missing file cannot be offered.
    EXPECT_FALSE(world.tunnels().AddFileSource("/no/such/file", first, "", metadata, ANY_REQUESTER));
}

TEST(FileServing, ReOffersRefreshOrPutTheNewContactFirst)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    PeerTunnelsCore& tunnels = world.tunnels();
    // The peer exists only until the end of this statement; what remains is the handle in the
    // user's book, which is all an offer needs.
    const osn_contact one = PeerWorld::Add(world.user(), *std::make_unique<PeerUser>(0x51), true);
    const osn_contact two = PeerWorld::Add(world.user(), *std::make_unique<PeerUser>(0x52), true);
    const std::string file = world.user().folder / "offered.bin";
    WriteFile(file, Bytes(64));
    const FileHash hash = HashOf("offered");
    FileMetadata metadata;
    FileRecord record;
    ASSERT_TRUE(tunnels.AddFileSource(file.c_str(), hash, "", metadata, one));
    // Moves the clock so that a refreshed offer time can be told from the first one.
    world.user().social.network_time += 10;
    ASSERT_TRUE(tunnels.AddFileSource(file.c_str(), hash, "", metadata, one));
    ASSERT_TRUE(tunnels.GetServedRecord(hash, record));
    // Offering again to the same contact adds no second entry, but it does renew the time.
    EXPECT_EQ(record.contacts, std::vector<osn_contact>{one});
    EXPECT_EQ(record.time, world.user().social.GetNetworkTime());
    ASSERT_TRUE(tunnels.AddFileSource(file.c_str(), hash, "", metadata, two));
    ASSERT_TRUE(tunnels.GetServedRecord(hash, record));
    EXPECT_EQ(record.contacts, (std::vector<osn_contact>{two, one}));

    // Withdrawn from both, the record stays without entries: no contact can be added to it, but
    // a new offer rewrites it.
    EXPECT_TRUE(tunnels.RemoveFileSource(hash, one));
    EXPECT_TRUE(tunnels.RemoveFileSource(hash, two));
    // There is no entry left to remove, so a repeated withdrawal answers false.
    EXPECT_FALSE(tunnels.RemoveFileSource(hash, two));
    ASSERT_TRUE(tunnels.GetServedRecord(hash, record));
    EXPECT_TRUE(record.contacts.empty());
    EXPECT_FALSE(tunnels.AddFileSourceAllowedPeer(hash, one, nullptr));
    ASSERT_TRUE(tunnels.AddFileSource(file.c_str(), hash, "", metadata, one));
    ASSERT_TRUE(tunnels.GetServedRecord(hash, record));
    EXPECT_EQ(record.contacts, std::vector<osn_contact>{one});
    // An unknown contact does not resolve; -3 withdraws the whole offer.
    EXPECT_FALSE(tunnels.AddFileSource(file.c_str(), hash, "", metadata, 4242));
    EXPECT_TRUE(tunnels.RemoveFileSource(hash, ANY_REQUESTER));
    EXPECT_FALSE(tunnels.GetServedRecord(hash, record));
}

// An offer is bound to the size and time of the file when it was made. After a change the record
// is still listed with its name and hint, but as missing, until the file is offered again under
// the same hash.
TEST(FileServing, AChangedFileIsOfferedAfreshAndListedMissingMeanwhile)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    PeerTunnelsCore& tunnels = world.tunnels();
    const std::string file = world.user().folder / "changing.bin";
    WriteFile(file, Bytes(64));
    const FileHash hash = HashOf("changing");
    FileMetadata metadata;
    ASSERT_TRUE(tunnels.AddFileSource(file.c_str(), hash, "h", metadata, ANY_REQUESTER));
    // One byte longer, so the change is visible even if both writes fall in the same second of
    // modification time.
    WriteFile(file, Bytes(65));
    std::vector<FileListing> listed = tunnels.PopulateServedSources();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, DOWNLOAD_MISSING);
    EXPECT_EQ(listed[0].name, "changing.bin");
    EXPECT_EQ(listed[0].hint, "h");
    ASSERT_TRUE(tunnels.AddFileSource(file.c_str(), hash, "h", metadata, ANY_REQUESTER));
    EXPECT_EQ(metadata.size, 65u);
    listed = tunnels.PopulateServedSources();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, DOWNLOAD_COMPLETED);
    EXPECT_EQ(listed[0].size, 65u);
}

// Covers three full chunks and a short one of 17 bytes, then a second call that must not read the
// file at all.
TEST(FileHashing, EqualsSha256ReportsThousandthsAndIsAnsweredFromItsCache)
{
    testing_support::TempFolder folder;
    const std::string file = folder / "big.bin";
    const std::string bytes = Bytes(3 * 65536 + 17);
    WriteFile(file, bytes);
    CountingProgress progress;
    FileHash hash;
    ASSERT_TRUE(PeerTunnelsCore::ComputeFileHash(file.c_str(), hash, &progress));
    EXPECT_EQ(hash, HashOf(bytes));
    // For these 196625 bytes the loop gives 0, 333, 666 and 999: each report comes before its
    // chunk is hashed, and no final 1000 is sent.
    std::vector<uint32_t> expected; // the bytes hashed before each chunk
    for(uint64_t before = 0; before < bytes.size(); before += 65536)
        expected.push_back(uint32_t(before * 1000 / bytes.size()));
    EXPECT_EQ(progress.reports, expected);
    // Same path, same modification time: the cached hash, though the content changed.
    const int64_t modified = ModifiedTime(file);
    WriteFile(file, Bytes(10));
    // The write above may have moved the time, so the old seconds are put back with zero
    // nanoseconds; the cache has to match on whole seconds.
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    CountingProgress unused;
    ASSERT_TRUE(PeerTunnelsCore::ComputeFileHash(file.c_str(), hash, &unused));
    EXPECT_EQ(hash, HashOf(bytes));
    // Reading even the first chunk would have reported 0, so an empty list proves that the cache
    // answered.
    EXPECT_TRUE(unused.reports.empty());
}

// The file has four chunks, but the second report returns false, so hashing gives up after two
// reports and fails. A file that does not exist fails as well, here with no progress object.
TEST(FileHashing, StopsWhenCancelled)
{
    testing_support::TempFolder folder;
    const std::string file = folder / "cancelled.bin";
    WriteFile(file, Bytes(4 * 65536));
    CountingProgress progress(2);
    FileHash hash;
    EXPECT_FALSE(PeerTunnelsCore::ComputeFileHash(file.c_str(), hash, &progress));
    EXPECT_EQ(progress.reports.size(), 2u);
    EXPECT_FALSE(PeerTunnelsCore::ComputeFileHash((folder / "none").c_str(), hash, nullptr));
}

// A source is the pair of contact and device. Adding a known pair only renews the record's time,
// while a new device of the same contact goes to the front of the list.
TEST(FileDownloads, SourcesAreKeptOnceAndTheNewestFirst)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    PeerTunnelsCore& tunnels = world.tunnels();
    // Nothing is fetched here, so the hash, size and time need not belong to a real file.
    const FileMetadata metadata{HashOf("download"), 1000, 1'600'000'000};
    jxq::DhtAddress one, two;
    // Two device addresses that differ in each of their 20 bytes.
    std::memset(one.Bytes, 1, 20);
    std::memset(two.Bytes, 2, 20);
    tunnels.AddDownload(metadata, "film.mkv", "hint", 20, one);
    world.user().social.network_time += 5;
    tunnels.AddDownload(metadata, "film.mkv", "hint", 20, one);
    FileRecord record;
    ASSERT_TRUE(tunnels.GetDownloadRecord(metadata.hash, record));
    EXPECT_EQ(record.sources.size(), 1u);
    EXPECT_EQ(record.time, world.user().social.GetNetworkTime());
    tunnels.AddDownload(metadata, "film.mkv", "hint", 20, two);
    ASSERT_TRUE(tunnels.GetDownloadRecord(metadata.hash, record));
    ASSERT_EQ(record.sources.size(), 2u);
    EXPECT_EQ(record.sources[0], (FileSource{20, two}));
    EXPECT_EQ(record.sources[1], (FileSource{20, one}));
    // Adding a download only records it; it stays paused until ControlDownload resumes it.
    EXPECT_EQ(record.state, DOWNLOAD_PAUSED);
    EXPECT_EQ(record.path, "film.mkv");
    EXPECT_EQ(record.size, 1000u);
    EXPECT_EQ(record.modified, 1'600'000'000);
}

// The name is chosen by the other side, so only its last component may be used, with both kinds of
// slash counted as separators. What is left must be a usable file name; otherwise the hash in hex
// takes its place.
TEST(FileDownloads, ANameFromAContactStaysInTheFolder)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    PeerTunnelsCore& tunnels = world.tunnels();
    const FileHash hash = HashOf("name");
    // The expected fallback name: two lowercase digits for each hash byte, high half first, so
    // 0x5a becomes "5a".
    std::string hex;
    for(uint8_t byte : hash.Bytes)
    {
        static const char DIGITS[] = "0123456789abcdef";
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 15];
    }
    // "dir/" has nothing after its slash and so falls back like an empty or null name; the dot
    // names and the one with a line break do too.
    struct Case
    {
        const char* name;
        std::string path;
    } cases[] = {{"../../escape.txt", "escape.txt"},
                 {"..\\up.txt", "up.txt"},
                 {"..", hex},
                 {".", hex},
                 {"", hex},
                 {nullptr, hex},
                 {"dir/", hex},
                 {"bad\nname", hex},
                 {"plain.txt", "plain.txt"}};
    for(const Case& c : cases)
    {
        FileRecord record;
        tunnels.AddDownload({hash, 10, 0}, c.name, "", 20, {});
        ASSERT_TRUE(tunnels.GetDownloadRecord(hash, record));
        EXPECT_EQ(record.path, c.path) << (c.name ? c.name : "(null)");
        // All cases share one hash, so the record is removed to let the next name start from a new
        // one.
        tunnels.RemoveDownload(hash);
    }
    // A taken name gets a number, whether the file or its temporary is there.
    WriteFile(tunnels.GetBaseDirectory() + "taken.txt", "x");
    WriteFile(tunnels.GetBaseDirectory() + "taken_(1).txt.downloading", "x");
    FileRecord record;
    // "taken.txt" exists, and number 1 is blocked by its temporary file alone, so the first free
    // name is number 2. The number goes before the extension.
    tunnels.AddDownload({hash, 10, 0}, "taken.txt", "", 20, {});
    ASSERT_TRUE(tunnels.GetDownloadRecord(hash, record));
    EXPECT_EQ(record.path, "taken_(2).txt");
}

// Calls the tunnel callbacks directly, with no transfer running. A closed tunnel leaves the
// download requested, a refusal rejects it, and the other four reasons pause it.
TEST(FileDownloads, InterruptionsSetTheirStates)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    PeerTunnelsCore& tunnels = world.tunnels();
    const FileHash hash = HashOf("interrupted");
    using R = jxq::MLT_TunnelEventHandler;
    struct Case
    {
        R::FDI_Reason reason;
        uint8_t state;
    } cases[] = {{R::FDI_TUNNEL_CLOSED, DOWNLOAD_REQUESTED},  {R::FDI_TUNNEL_DISCONNECTED, DOWNLOAD_PAUSED},
                 {R::FDI_WRITE_FAILED, DOWNLOAD_PAUSED},      {R::FDI_INVALID_RESUME_RECORD, DOWNLOAD_PAUSED},
                 {R::FDI_REFUSED_BY_PEER, DOWNLOAD_REJECTED}, {R::FDI_STOPPED, DOWNLOAD_PAUSED}};
    tunnels.AddDownload({hash, 10, 0}, "i.bin", "", 20, {});
    for(const Case& c : cases)
    {
        // Back to requested before each case, so a state left by the previous reason cannot pass
        // for the result of this one.
        tunnels._SetDownloadState(hash, DOWNLOAD_REQUESTED);
        tunnels._OnFileDownloadInterrupted(hash, c.reason);
        FileRecord record;
        ASSERT_TRUE(tunnels.GetDownloadRecord(hash, record));
        EXPECT_EQ(record.state, c.state) << c.reason;
    }
    // The record is completed although no file was written: this callback does not look at the
    // disk. Listings and status do, as the next test shows.
    tunnels._OnFileDownloaded(hash);
    FileRecord record;
    ASSERT_TRUE(tunnels.GetDownloadRecord(hash, record));
    EXPECT_EQ(record.state, DOWNLOAD_COMPLETED);
}

// The clock moves by 10 between the adds, which gives the three records distinct times to be
// ordered by.
TEST(FileDownloads, TheListFollowsTheMaskNewestFirst)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    PeerTunnelsCore& tunnels = world.tunnels();
    const FileHash old_one = HashOf("old"), new_one = HashOf("new"), rejected = HashOf("rejected");
    tunnels.AddDownload({old_one, 10, 0}, "old.bin", "", 20, {});
    world.user().social.network_time += 10;
    tunnels.AddDownload({new_one, 10, 0}, "new.bin", "", 20, {});
    world.user().social.network_time += 10;
    tunnels.AddDownload({rejected, 10, 0}, "rejected.bin", "", 20, {});
    tunnels._SetDownloadState(rejected, DOWNLOAD_REJECTED);
    std::vector<FileListing> paused = tunnels.PopulateDownload(DOWNLOAD_PAUSED);
    ASSERT_EQ(paused.size(), 2u);
    EXPECT_EQ(paused[0].name, "new.bin");
    EXPECT_EQ(paused[1].name, "old.bin");
    // States are single bits, so a mask can join several; this one selects all three records.
    EXPECT_EQ(tunnels.PopulateDownload(DOWNLOAD_PAUSED | DOWNLOAD_REJECTED).size(), 3u);
    // A completed download whose file is not there is listed missing.
    tunnels._SetDownloadState(old_one, DOWNLOAD_COMPLETED);
    std::vector<FileListing> done = tunnels.PopulateDownload(DOWNLOAD_COMPLETED);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].state, DOWNLOAD_MISSING);
    FileDownloadStatus status;
    ASSERT_TRUE(tunnels.GetDownloadStatus(old_one, status));
    // The status reports the missing file just as the list does, while the other state below is
    // passed through unchanged.
    EXPECT_EQ(status.state, DOWNLOAD_MISSING);
    ASSERT_TRUE(tunnels.GetDownloadStatus(rejected, status));
    EXPECT_EQ(status.state, DOWNLOAD_REJECTED);
    EXPECT_EQ(status.total, 10u);
    EXPECT_FALSE(tunnels.GetDownloadStatus(HashOf("unknown"), status));
}

// Follows one download through refusal, start, pause, sweep and removal. The record, the in-memory
// object and the temporary file have separate lifetimes: the sweep drops only the object, and
// RemoveDownload takes the record and the temporary file.
TEST(FileDownloads, AResumeNeverTouchesAnExistingDestinationAndRemovalCleansUp)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    PeerTunnelsCore& tunnels = world.tunnels();
    const FileHash hash = HashOf("dest");
    tunnels.AddDownload({hash, 4096, 0}, "dest.bin", "", 20, {});
    const std::string destination = tunnels.GetBaseDirectory() + "dest.bin";
    WriteFile(destination, "finished elsewhere");
    // The resume is refused while anything stands at the destination, and that file keeps its
    // content.
    EXPECT_FALSE(tunnels.ControlDownload(hash, false));
    EXPECT_EQ(ReadFile(destination), "finished elsewhere");
    ::unlink(destination.c_str());
    // Without access points to the source it still answers true, with the space reserved.
    EXPECT_TRUE(tunnels.ControlDownload(hash, false));
    struct stat st;
    // The temporary file has its full 4096 bytes before any data arrives, so its size says nothing
    // about progress.
    ASSERT_EQ(::stat((destination + ".downloading").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    FileRecord record;
    ASSERT_TRUE(tunnels.GetDownloadRecord(hash, record));
    EXPECT_EQ(record.state, DOWNLOAD_REQUESTED);
    FileDownloadStatus status;
    ASSERT_TRUE(tunnels.GetDownloadStatus(hash, status));
    // The record says requested, while the status tells the caller that the transfer is still
    // pending.
    EXPECT_EQ(status.state, DOWNLOAD_PENDING);
    // Pausing sets it paused; pausing again changes nothing.
    EXPECT_TRUE(tunnels.ControlDownload(hash, true));
    EXPECT_TRUE(tunnels.ControlDownload(hash, true));
    ASSERT_TRUE(tunnels.GetDownloadRecord(hash, record));
    EXPECT_EQ(record.state, DOWNLOAD_PAUSED);
    // The idle object is swept; its temporary file stays for a later resume.
    world.user().social.wall_time += 2001;
    tunnels.OnTick(15);
    EXPECT_EQ(tunnels.GetDownloadObjectCount(), 0u);
    EXPECT_TRUE(Exists(destination + ".downloading"));
    // No download object exists any more, so removal has to find and delete the temporary file
    // from the record alone.
    tunnels.RemoveDownload(hash);
    EXPECT_FALSE(Exists(destination + ".downloading"));
    EXPECT_FALSE(tunnels.GetDownloadRecord(hash, record));
    // Without a record there is nothing to resume.
    EXPECT_FALSE(tunnels.ControlDownload(hash, false));
}

// Drives the writer without a tunnel. Data collects in the ".downloading" file, and finalizing
// moves it to the destination only if that name is still free; otherwise both files stay as they
// are.
TEST(FileDownloadWriter, CompletionKeepsAFileThatAppearedMeanwhile)
{
    testing_support::TempFolder folder;
    // The database has a folder of its own, apart from the output. The store is declared before
    // the control column, so the column is released first.
    testing_support::TempFolder store_folder;
    ext::RocksStorage store;
    ASSERT_TRUE(store.Open((store_folder / "db").c_str()));
    ext::RocksDB control;
    control = store.Get("file_download_control", true);
    const FileHash hash = HashOf("writer");
    const std::string path = folder / "out.bin";
    auto clock = [] { return int64_t(0); };
    // Both rounds use the same hash and path, so the first must delete its finished file or the
    // second could not create its download.
    for(bool appears : {false, true})
    {
        std::unique_ptr<FileDownload> download =
            FileDownload::Create(control, hash, 8, 1'500'000'000, path, clock);
        ASSERT_TRUE(download);
        uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_TRUE(download->Write(0, bytes, 8));
        // Offset 4 plus 8 bytes ends at 12, beyond the size of 8. The whole write is refused, not
        // cut short: the content checked below still has 5 to 8 in its second half.
        EXPECT_FALSE(download->Write(4, bytes, 8)); // past the size
        // The other file appears after Create has accepted the path and before the writer
        // finishes, which a check at creation alone would miss.
        if(appears)
            WriteFile(path, "someone else's");
        download->FinalizeWrite();
        EXPECT_TRUE(download->IsFinished());
        if(appears)
        {
            EXPECT_EQ(ReadFile(path), "someone else's");
            // The escapes are octal, so \10 is the byte 8; the explicit length fixes the string at
            // eight bytes.
            EXPECT_EQ(ReadFile(path + ".downloading"), std::string("\1\2\3\4\5\6\7\10", 8));
        }
        else
        {
            EXPECT_EQ(ReadFile(path), std::string("\1\2\3\4\5\6\7\10", 8));
            // The finished file takes the modification time given to Create, not the time of
            // writing.
            EXPECT_EQ(ModifiedTime(path), 1'500'000'000);
            EXPECT_FALSE(Exists(path + ".downloading"));
            // A finished file is never written again.
            EXPECT_FALSE(FileDownload::Create(control, hash, 8, 0, path, clock));
            ::unlink(path.c_str());
        }
    }
}

// The whole path: a hashes and offers the file to b's handle, b records the download with a's
// handle and device, and resuming it opens the tunnel and fetches. The asked-for name also tries
// to leave the folder, and the file must still land inside it.
TEST(PeerFiles, AContactFetchesAnOfferedFileOverATunnel)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    PeerUser &a = world[0], &b = world[1];
    // The first handle is b as known in a's book, the second a as known in b's; each is valid only
    // with its own user's tunnels.
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    const std::string bytes = Bytes(300'000);
    const std::string offered = a.folder / "offered.bin";
    WriteFile(offered, bytes);
    FileHash hash;
    ASSERT_TRUE(PeerTunnelsCore::ComputeFileHash(offered.c_str(), hash, nullptr));
    FileMetadata metadata;
    ASSERT_TRUE(a.tunnels.AddFileSource(offered.c_str(), hash, "", metadata, b_at_a));

    b.tunnels.AddDownload(metadata, "../fetched.bin", "", a_at_b, a.Device());
    ASSERT_TRUE(b.tunnels.ControlDownload(hash, false));
    FileRecord record;
    ASSERT_TRUE(WaitUntil(
        [&] { return b.tunnels.GetDownloadRecord(hash, record) && record.state == DOWNLOAD_COMPLETED; },
        std::chrono::seconds(30)));
    const std::string fetched = b.tunnels.GetBaseDirectory() + "fetched.bin";
    EXPECT_EQ(ReadFile(fetched), bytes);
    // The time in a's metadata travels with the download and is set on the fetched copy.
    EXPECT_EQ(ModifiedTime(fetched), metadata.modified);
    std::string path;
    EXPECT_TRUE(b.tunnels.GetFileFullPath(hash, path, FULLPATH_ANY));
    EXPECT_EQ(path, fetched);
    FileDownloadStatus status;
    ASSERT_TRUE(b.tunnels.GetDownloadStatus(hash, status));
    EXPECT_EQ(status.state, DOWNLOAD_COMPLETED);
    EXPECT_EQ(status.available, bytes.size());

    // The served file is swept once idle without tunnels.
    ASSERT_TRUE(WaitUntil([&] { return a.tunnels.GetServedFileCount() == 1; }));
    // The served file goes only when no tunnel uses it, and closing takes effect later, so the
    // test waits for the endpoint to disappear before it moves the clock and ticks.
    a.Mlt().CloseTunnel(a.tunnels.GetEndpoints({b_at_a, TUNNEL_SCENARIO_FILE_TRANSFER})[0].tunnel);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return a.tunnels.GetEndpoints({b_at_a, TUNNEL_SCENARIO_FILE_TRANSFER}).empty();
        }));
    a.social.wall_time += 5001;
    a.tunnels.OnTick(30);
    EXPECT_EQ(a.tunnels.GetServedFileCount(), 0u);
}

// Two refusals, each with a single cause: first the metadata is right but b is not on the list,
// then b is allowed but the size is wrong.
TEST(PeerFiles, ARequestForAFileNotOfferedToTheContactIsRejected)
{
    PeerWorld world;
    ASSERT_TRUE(world.Started());
    PeerUser &a = world[0], &b = world[1];
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    const std::string offered = a.folder / "private.bin";
    WriteFile(offered, Bytes(5000));
    FileHash hash;
    ASSERT_TRUE(PeerTunnelsCore::ComputeFileHash(offered.c_str(), hash, nullptr));
    FileMetadata metadata;
    ASSERT_TRUE(a.tunnels.AddFileSource(offered.c_str(), hash, "", metadata, b_at_a));
    // Withdrawing the only contact keeps the record with an empty list, so the request is refused
    // for lack of permission and not because the hash is unknown.
    ASSERT_TRUE(a.tunnels.RemoveFileSource(hash, b_at_a));
    (void)a.tunnels.AddFileSourceAllowedPeer(hash, b_at_a, nullptr); // an empty list takes no one

    b.tunnels.AddDownload(metadata, "private.bin", "", a_at_b, a.Device());
    ASSERT_TRUE(b.tunnels.ControlDownload(hash, false));
    FileRecord record;
    ASSERT_TRUE(WaitUntil(
        [&] { return b.tunnels.GetDownloadRecord(hash, record) && record.state == DOWNLOAD_REJECTED; },
        std::chrono::seconds(30)));
    // A wrong size is refused too.
    ASSERT_TRUE(a.tunnels.AddFileSource(offered.c_str(), hash, "", metadata, b_at_a));
    // The old record is already rejected. A new one starts paused, so the wait below can only be
    // met by a second refusal.
    b.tunnels.RemoveDownload(hash);
    // Asks for 5001 bytes of a file that has 5000.
    metadata.size += 1;
    b.tunnels.AddDownload(metadata, "private.bin", "", a_at_b, a.Device());
    ASSERT_TRUE(b.tunnels.ControlDownload(hash, false));
    ASSERT_TRUE(WaitUntil(
        [&] { return b.tunnels.GetDownloadRecord(hash, record) && record.state == DOWNLOAD_REJECTED; },
        std::chrono::seconds(30)));
}

// Here the preparation core itself serves as the progress object, and the task names the contacts
// it prepares for. Hashing must start the preparation and end it, leaving the core empty.
TEST(FileHashing, IsAnExclusivePreparationOfTheTasksContacts)
{
    testing_support::TempFolder folder;
    const std::string file = folder / "prepared.bin";
    WriteFile(file, Bytes(2 * 65536));
    fabric::ManualClock clock;
    std::vector<int> events;
    MediaPrepareCore core(clock, [&](osn_event event, const void*) { events.push_back(event); });
    osn_media_prepare_task task{};
    task.contacts[0] = 20;
    task.count = 1;
    FileHash hash;
    ASSERT_TRUE(PeerTunnelsCore::ComputeFileHash(file.c_str(), hash, &core, &task));
    EXPECT_EQ(hash, HashOf(Bytes(2 * 65536)));
    // Exactly one event of each kind, in this order, although the file spans two chunks.
    EXPECT_EQ(events, (std::vector<int>{osne_event_message_preparing, osne_event_message_prepared}));
    EXPECT_TRUE(core.IsEmpty());
}

// The offer holds one entry for the whole group, and whether a peer may fetch is worked out from
// the book's member list when asked.
TEST(FileServing, AGroupIsStoredNegatedAndItsMembersMayFetch)
{
    OneUser world;
    ASSERT_TRUE(world.Started());
    PeerTunnelsCore& tunnels = world.tunnels();
    PeerUser one_user(0x61), two_user(0x62), outsider_user(0x63);
    const osn_contact one = PeerWorld::Add(world.user(), one_user, true);
    const osn_contact two = PeerWorld::Add(world.user(), two_user, true);
    const osn_contact outsider = PeerWorld::Add(world.user(), outsider_user, true);
    const osn_contact members[] = {one, two};
    const osn_contact group = world.user().book.CreateNewGroup(members, 2);
    // A result below the first drawn handle means that no group was created, so there is nothing
    // to test.
    if(group < CONTACT_FIRST_DRAWN)
        GTEST_SKIP() << "the book made no group without a relay";
    const std::string file = world.user().folder / "group.bin";
    WriteFile(file, Bytes(32));
    const FileHash hash = HashOf("group");
    FileMetadata metadata;
    ASSERT_TRUE(tunnels.AddFileSource(file.c_str(), hash, "", metadata, group));
    FileRecord record;
    ASSERT_TRUE(tunnels.GetServedRecord(hash, record));
    // The minus sign marks the entry as a group: a handle of 40 would be stored as -40, while a
    // single contact is stored as it is.
    EXPECT_EQ(record.contacts, std::vector<osn_contact>{-group});
    EXPECT_TRUE(record.IsPeerAllowed(world.user().book, one));
    EXPECT_TRUE(record.IsPeerAllowed(world.user().book, two));
    EXPECT_FALSE(record.IsPeerAllowed(world.user().book, outsider));
    // The user passes without being listed.
    EXPECT_TRUE(record.IsPeerAllowed(world.user().book, CONTACT_MYSELF));
    // Removing the group's handle removes its entry.
    EXPECT_TRUE(tunnels.RemoveFileSource(hash, group));
    ASSERT_TRUE(tunnels.GetServedRecord(hash, record));
    EXPECT_TRUE(record.contacts.empty());
}
