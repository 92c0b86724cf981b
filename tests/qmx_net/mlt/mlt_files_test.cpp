// Files through the manager between two cores on the datagram fabric, from a real file on one
// side into a real file with its resume record on the other.
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mlt/mlt_file_geometry.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "tests/qmx_net/mlt/file_fabric.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

namespace
{
using jxq::MLT_FILE_DOWNLOAD_HANDLE;
using jxq::MLT_NO_FILE_DOWNLOAD;
using jxq::MLT_TUNNEL_HANDLE;
using jxq::MultiLinkTunnels;
using mlt_test::FileEvents;
using mlt_test::FileFabric;
using mlt_test::FileWriter;
using mlt_test::HashOf;
using Reason = FileEvents::Reason;

constexpr uint64_t BLOCK = jxq::MLT_FileGeometry::BLOCK_SIZE;

uint64_t RecordBytes(const FileWriter& writer, uint64_t size)
{
    std::string record = writer.Record();
    return MultiLinkTunnels::GetControlBlockNumDownloadedBytes(
        reinterpret_cast<const uint8_t*>(record.data()), uint32_t(record.size()), size);
}

// The bytes written from offset 0 without a gap.
uint64_t WrittenPrefix(const FileWriter& writer)
{
    uint64_t end = 0;
    for(const auto& [start, stop] : writer.written)
        if(start == end)
            end = stop;
    return end;
}

bool HasLine(const testing_support::LogCapture& log, const std::string& pattern)
{
    std::regex re(pattern);
    for(const testing_support::LogLine& line : log.lines)
        if(std::regex_match(line.text, re))
            return true;
    return false;
}

// A file of three blocks, its last slice short, interrupted mid-block by a close and resumed on a
// new tunnel from the stored record: nothing is written twice and the file arrives whole.
TEST(MltFiles, AThreeBlockFileResumesAfterACloseMidBlockAndArrivesWhole)
{
    FileFabric ff;
    ASSERT_TRUE(ff.f.start_ok);
    const uint64_t size = 2 * BLOCK + 3 * 1280 + 5;
    auto reader = ff.Serve(size);
    ASSERT_TRUE(ff.OpenAndConnect());
    ff.f.net.tracing = false;
    const std::string path = ff.folder / "download";
    FileWriter first(path);
    MLT_FILE_DOWNLOAD_HANDLE d = ff.f.ma->StartFileDownload(ff.h, HashOf(7), size, &first, 3);
    ASSERT_NE(d, MLT_NO_FILE_DOWNLOAD);
    EXPECT_EQ(jxq::TunnelOfFileDownload(d), ff.h);
    EXPECT_EQ(jxq::DownloadIdOfFileDownload(d), 256u);

    jxq::MLT_FileDownloadStatus status;
    for(int i = 0;
        i < 3000 && ff.f.ma->GetFileDownloadStatus(ff.h, d, status) && status.downloaded < BLOCK * 3 / 2; i++)
        ff.f.net.Run(20);
    ASSERT_GE(status.downloaded, BLOCK * 3 / 2);
    EXPECT_EQ(status.file_size, size);
    EXPECT_EQ(status.file_hash, HashOf(7));
    {
        testing_support::LogCapture log;
        ff.f.ma->_FindTunnelFromHandle(ff.h)->PrintStatus();
        ff.f.mb->_FindTunnelFromHandle(FileFabric::B_SIDE)->PrintStatus();
        EXPECT_TRUE(HasLine(log, "1 incoming files:"));
        EXPECT_TRUE(HasLine(
            log, "  256: 26218245 \\([5-9][0-9]%\\), at [0-9]+KB/s, curBlock : 1 \\([0-9]+ slices left "
                 "[0-9]+\\), request sent : true"));
        EXPECT_TRUE(HasLine(log, "1 outgoing files:"));
        EXPECT_TRUE(HasLine(
            log, "  256: 26218245, curBlock : 1 \\([0-9]+ slices left, [0-9]+ slices pending ack\\)"));
    }

    ff.f.ma->CloseTunnel(ff.h);
    EXPECT_EQ(ff.fa.interrupted, std::vector<Reason>{jxq::MLT_TunnelEventHandler::FDI_TUNNEL_CLOSED});
    EXPECT_EQ(first.released, 1);
    EXPECT_EQ(first.finalized, 0);
    uint64_t written = WrittenPrefix(first);
    EXPECT_GT(written, BLOCK);
    EXPECT_LT(written, 2 * BLOCK);
    EXPECT_EQ(RecordBytes(first, size), written);
    ff.f.net.Run(500);
    EXPECT_EQ(ff.fb.unrequested, std::vector<jxq::MLT_OutgoingFileReader*>{reader.get()});

    // A new tunnel, a new writer on the same file and record; it must not write an offset again.
    MLT_TUNNEL_HANDLE old = ff.h;
    ASSERT_TRUE(ff.OpenAndConnect());
    EXPECT_GT(ff.h.handle, old.handle);
    FileWriter second(path);
    second.written = first.written;
    d = ff.f.ma->StartFileDownload(ff.h, HashOf(7), size, &second, 3);
    ASSERT_NE(d, MLT_NO_FILE_DOWNLOAD);
    ASSERT_TRUE(ff.f.ma->GetFileDownloadStatus(ff.h, d, status));
    EXPECT_EQ(status.downloaded, written);
    ff.RunUntilEnded(2, 120000);
    EXPECT_EQ(ff.fa.downloaded, std::vector<FileEvents::FileHash>{HashOf(7)});
    EXPECT_EQ(second.finalized, 1);
    EXPECT_EQ(second.released, 1);
    EXPECT_TRUE(testing_support::ReadAll(path) == ff.content);
    EXPECT_EQ(RecordBytes(second, size), size);
    ff.f.net.Run(1000);
    EXPECT_EQ(ff.fb.unrequested.size(), 2u); // the confirmation ended the second serving
}

struct ReasonCase
{
    const char* name;
    // Prepares B and the writer; answers whether A's download should be queued at all.
    std::function<bool(FileFabric&, FileWriter&, mlt_test::FileReader&)> setup;
    // What runs once the download is queued.
    std::function<void(FileFabric&, MLT_FILE_DOWNLOAD_HANDLE)> act;
    Reason reason;
    int served_ends; // OnFileUnrequest calls on B; -1 where timing decides
};

// Each way a download ends without success, with the one reason it reports.
TEST(MltFiles, EachInterruptionReasonArisesInItsCase)
{
    using H = jxq::MLT_TunnelEventHandler;
    const auto none = [](FileFabric&, MLT_FILE_DOWNLOAD_HANDLE) {};
    const auto queued = [](FileFabric&, FileWriter&, mlt_test::FileReader&) { return true; };
    const ReasonCase cases[] = {
        {"tunnel closed", queued,
         [](FileFabric& ff, MLT_FILE_DOWNLOAD_HANDLE) { ff.f.ma->CloseTunnel(ff.h); }, H::FDI_TUNNEL_CLOSED,
         1},
        {"a write fails",
         [](FileFabric&, FileWriter& w, mlt_test::FileReader&) { return w.fail_writes = true; }, none,
         H::FDI_WRITE_FAILED, -1},
        {"the record cannot be stored at the start",
         [](FileFabric&, FileWriter& w, mlt_test::FileReader&)
         { return w.fail_set_control_after = 0, false; },
         none, H::FDI_WRITE_FAILED, 0},
        {"the record cannot be stored later",
         [](FileFabric&, FileWriter& w, mlt_test::FileReader&) { return w.fail_set_control_after = 1, true; },
         none, H::FDI_WRITE_FAILED, -1},
        {"a record of 8 bytes",
         [](FileFabric& ff, FileWriter&, mlt_test::FileReader&)
         {
             ff.folder.Put("download.resume", std::string(8, '\1'));
             return false;
         },
         none, H::FDI_INVALID_RESUME_RECORD, 0},
        {"the record cannot be read",
         [](FileFabric&, FileWriter& w, mlt_test::FileReader&) { return w.fail_get_control = true, false; },
         none, H::FDI_INVALID_RESUME_RECORD, 0},
        {"B refuses the hash",
         [](FileFabric& ff, FileWriter&, mlt_test::FileReader&) { return ff.fb.file_reader = nullptr, true; },
         none, H::FDI_REFUSED_BY_PEER, 0},
        {"B's read fails",
         [](FileFabric&, FileWriter&, mlt_test::FileReader& r) { return r.fail_reads = true; }, none,
         H::FDI_REFUSED_BY_PEER, 0}, // the served file stays until the tunnel ends
        {"B stops serving", queued,
         [](FileFabric& ff, MLT_FILE_DOWNLOAD_HANDLE)
         {
             for(int i = 0; i < 100 && ff.fb.requests == 0; i++)
                 ff.f.net.Run(5);
             ff.f.mb->StopFileServing(FileFabric::B_SIDE, ff.fb.file_reader);
         },
         H::FDI_REFUSED_BY_PEER, 1},
        {"stopped by the caller", queued,
         [](FileFabric& ff, MLT_FILE_DOWNLOAD_HANDLE d) { EXPECT_TRUE(ff.f.ma->StopFileDownload(ff.h, d)); },
         H::FDI_STOPPED, 1},
    };
    for(const ReasonCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FileFabric ff;
        ASSERT_TRUE(ff.f.start_ok);
        auto reader = ff.Serve(3 * 1280 * 1000 + 11); // a part of one block
        ASSERT_TRUE(ff.OpenAndConnect());
        FileWriter writer(ff.folder / "download");
        bool queues = c.setup(ff, writer, *reader);
        MLT_FILE_DOWNLOAD_HANDLE d =
            ff.f.ma->StartFileDownload(ff.h, HashOf(1), ff.content.size(), &writer, 0);
        EXPECT_EQ(d != MLT_NO_FILE_DOWNLOAD, queues);
        c.act(ff, d);
        ff.RunUntilEnded(1, 20000);
        EXPECT_EQ(ff.fa.interrupted, std::vector<Reason>{c.reason});
        EXPECT_TRUE(ff.fa.downloaded.empty());
        EXPECT_EQ(writer.released, 1);
        EXPECT_EQ(writer.finalized, 0);
        EXPECT_FALSE(ff.f.ma->StopFileDownload(ff.h, d)); // nothing left to stop
        ff.f.net.Run(2000);
        if(c.served_ends >= 0)
        {
            EXPECT_EQ(ff.fb.unrequested.size(), size_t(c.served_ends));
        }
    }
}

// A partition longer than the links survive: the download hears reason 1, stays, and completes
// once the tunnel connects again.
TEST(MltFiles, APartitionPastTenSecondsInterruptsAndTheDownloadGoesOn)
{
    FileFabric ff;
    ASSERT_TRUE(ff.f.start_ok);
    const uint64_t size = 5'000'000;
    auto reader = ff.Serve(size);
    ASSERT_TRUE(ff.OpenAndConnect());
    ff.f.net.tracing = false;
    FileWriter writer(ff.folder / "download");
    MLT_FILE_DOWNLOAD_HANDLE d = ff.f.ma->StartFileDownload(ff.h, HashOf(2), size, &writer, 0);
    jxq::MLT_FileDownloadStatus status;
    for(int i = 0;
        i < 1000 && ff.f.ma->GetFileDownloadStatus(ff.h, d, status) && status.downloaded < size / 3; i++)
        ff.f.net.Run(10);
    ASSERT_TRUE(ff.f.ma->GetFileDownloadStatus(ff.h, d, status));
    ASSERT_LT(status.downloaded, size);

    ff.f.net.Partition(ff.f.a, ff.f.b);
    ff.f.net.Run(15000);
    EXPECT_EQ(ff.fa.interrupted, std::vector<Reason>{jxq::MLT_TunnelEventHandler::FDI_TUNNEL_DISCONNECTED});
    EXPECT_TRUE(ff.f.ma->GetFileDownloadStatus(ff.h, d, status)); // still queued
    ff.f.net.Heal(ff.f.a, ff.f.b);
    ff.RunUntilEnded(2, 60000);
    EXPECT_EQ(ff.fa.downloaded.size(), 1u);
    EXPECT_EQ(ff.fa.interrupted.size(), 1u);
    EXPECT_EQ(writer.finalized, 1);
    EXPECT_TRUE(testing_support::ReadAll(ff.folder / "download") == ff.content);
}

// Two refusals due within a second: the second reject waits for the limit but still goes, so both
// downloads end.
TEST(MltFiles, AHeldBackRejectStillEndsItsDownload)
{
    FileFabric ff;
    ASSERT_TRUE(ff.f.start_ok);
    ASSERT_TRUE(ff.OpenAndConnect());
    FileWriter one(ff.folder / "one"), two(ff.folder / "two");
    ASSERT_NE(ff.f.ma->StartFileDownload(ff.h, HashOf(1), 5000, &one, 0), MLT_NO_FILE_DOWNLOAD);
    ASSERT_NE(ff.f.ma->StartFileDownload(ff.h, HashOf(2), 5000, &two, 0), MLT_NO_FILE_DOWNLOAD);
    ff.f.net.Run(600);
    EXPECT_EQ(ff.fa.interrupted.size(), 1u);
    ff.RunUntilEnded(2, 3000);
    EXPECT_EQ(ff.fa.interrupted, std::vector<Reason>(2, jxq::MLT_TunnelEventHandler::FDI_REFUSED_BY_PEER));
    EXPECT_EQ(ff.fb.requests, 2);
}

// B refuses two downloads and its first FileRejectRequest is lost on the way: that reject goes
// again and both downloads end, the rejects still at least a second apart.
TEST(MltFiles, ALostRejectGoesAgainAndEndsItsDownload)
{
    FileFabric ff;
    ASSERT_TRUE(ff.f.start_ok);
    ASSERT_TRUE(ff.OpenAndConnect());
    struct Reject
    {
        int64_t at;
        uint32_t id;
    };
    std::vector<Reject> rejects; // as B sent them, the lost one first
    ff.f.net.drop = [&](const fabric::Host& from, const fabric::Host&, const uint8_t* data, uint32_t len)
    {
        uint32_t id;
        if(&from != &ff.f.b ||
           !mlt_test::TunnelDataId(data, len, jxq::MLT_Packet::TDT_FILE_REJECT_REQUEST, 17, id))
            return false;
        rejects.push_back({ff.f.net.Clock().Elapsed(), id});
        return rejects.size() == 1;
    };
    FileWriter one(ff.folder / "one"), two(ff.folder / "two");
    ASSERT_NE(ff.f.ma->StartFileDownload(ff.h, HashOf(1), 5000, &one, 0), MLT_NO_FILE_DOWNLOAD);
    ASSERT_NE(ff.f.ma->StartFileDownload(ff.h, HashOf(2), 5000, &two, 0), MLT_NO_FILE_DOWNLOAD);
    ff.RunUntilEnded(2, 20000);
    ff.f.net.drop = nullptr;
    const std::vector<Reason> ended = ff.fa.interrupted;
    ff.f.ma->CloseTunnel(ff.h); // a download still waiting lets go of its writer while it lives
    EXPECT_EQ(ended, std::vector<Reason>(2, jxq::MLT_TunnelEventHandler::FDI_REFUSED_BY_PEER));
    EXPECT_EQ(ff.fb.requests, 2) << "each request was acknowledged, so only the reject could end it";
    ASSERT_EQ(rejects.size(), 3u);
    std::vector<uint32_t> ids{rejects[0].id};
    for(size_t i = 1; i < rejects.size(); i++)
    {
        ids.push_back(rejects[i].id);
        EXPECT_GE(rejects[i].at - rejects[i - 1].at, 1000) << i;
    }
    std::sort(ids.begin() + 1, ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{256, 256, 257}));
}

// A slice of a finished download gets its confirmation again; the close settles that one as lost,
// and it must not go again from there (each send would make a record for the close to settle).
TEST(MltFiles, ACloseEndsWithTheConfirmationOfAFinishedDownloadInFlight)
{
    FileFabric ff;
    ASSERT_TRUE(ff.f.start_ok);
    auto reader = ff.Serve(3 * 1280 + 7);
    ASSERT_TRUE(ff.OpenAndConnect());
    FileWriter writer(ff.folder / "download");
    MLT_FILE_DOWNLOAD_HANDLE d = ff.f.ma->StartFileDownload(ff.h, HashOf(2), ff.content.size(), &writer, 0);
    ff.RunUntilEnded(1, 20000);
    ASSERT_EQ(ff.fa.downloaded.size(), 1u);

    struct __attribute__((packed))
    {
        jxq::MLT_Packet::PKT_TUNNEL_DATA_HEADER header{jxq::MLT_Packet::UNKNOWN_ID, 0,
                                                       jxq::MLT_Packet::TDT_FILE_SLICE};
        uint32_t id, slice = 0;
        uint8_t data[1280] = {};
    } late;
    late.id = jxq::DownloadIdOfFileDownload(d);
    std::shared_ptr<jxq::MLT_Tunnel> tunnel = ff.f.ma->_FindTunnelFromHandle(ff.h);
    testing_support::LogCapture log;
    tunnel->_OnRecvTunnelData(reinterpret_cast<const uint8_t*>(&late), sizeof(late));
    ff.f.ma->CloseTunnel(ff.h); // did not return before the mend
    const std::regex sent(">> Tunnel FileAcknowledge 256, successfully sent = 1");
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [&](const testing_support::LogLine& line)
                            { return std::regex_match(line.text, sent); }),
              1);
}

// B's first download and A's first message both take id 256 on their own sides; on A, the served
// slices and the message slices share kind and aux values, and must still settle apart.
TEST(MltFiles, AMessageAndAServedFileWithTheSameIdBothComplete)
{
    FileFabric ff;
    ASSERT_TRUE(ff.f.start_ok);
    ASSERT_TRUE(ff.OpenAndConnect());
    const uint64_t size = 400 * 1280 + 9;
    std::string content = testing_support::Pattern(size);
    mlt_test::FileReader reader(ff.folder.Put("served", content));
    ff.fa.file_reader = &reader;
    fabric::LinkSettings lossy;
    lossy.delay_ms = 5, lossy.loss = 0.05; // lost slices are what would settle with the wrong owner
    ff.f.net.Link(ff.f.a, ff.f.b) = lossy;
    ff.f.net.Link(ff.f.b, ff.f.a) = lossy;
    const std::string message = testing_support::Pattern(300 * 1280 + 1);
    FileWriter writer(ff.folder / "download");
    MLT_FILE_DOWNLOAD_HANDLE d = ff.f.mb->StartFileDownload(FileFabric::B_SIDE, HashOf(3), size, &writer, 0);
    ASSERT_EQ(jxq::DownloadIdOfFileDownload(d), 256u);
    ASSERT_TRUE(ff.f.ma->SendTunnelMessage(ff.h, reinterpret_cast<const uint8_t*>(message.data()),
                                           uint32_t(message.size()), &ff, 0));
    for(int i = 0; i < 300 && (ff.fb.downloaded.empty() || ff.fa.sent.empty()); i++)
        ff.f.net.Run(100);
    EXPECT_EQ(ff.fa.sent, (std::vector<std::pair<void*, bool>>{{&ff, true}}));
    ASSERT_EQ(ff.fb.received.size(), 1u);
    EXPECT_TRUE(std::string(ff.fb.received[0].begin(), ff.fb.received[0].end()) == message);
    EXPECT_EQ(ff.fb.downloaded.size(), 1u);
    EXPECT_TRUE(ff.fb.interrupted.empty());
    EXPECT_TRUE(testing_support::ReadAll(ff.folder / "download") == content);
}

// The download calls check that the download handle belongs to the tunnel handle given with it.
TEST(MltFiles, DownloadCallsCheckTheirHandles)
{
    FileFabric ff;
    ASSERT_TRUE(ff.f.start_ok);
    MLT_TUNNEL_HANDLE h = ff.Open(); // not connected: the download waits
    jxq::MLT_TunnelCreateInfo other = ff.f.InfoForB();
    other.device = mlt_test::Device(0xCC);
    other.event_handler = &ff.fa;
    jxq::NodeAccessPoints none{};
    MLT_TUNNEL_HANDLE h2 = ff.f.ma->OpenTunnel(other, none, "from-a");
    ASSERT_NE(h2.handle, h.handle);

    FileWriter lost(ff.folder / "lost");
    for(MLT_TUNNEL_HANDLE bad : {MLT_TUNNEL_HANDLE{-1}, MLT_TUNNEL_HANDLE{99}})
        EXPECT_EQ(ff.f.ma->StartFileDownload(bad, HashOf(1), 10, &lost, 0), MLT_NO_FILE_DOWNLOAD);
    EXPECT_EQ(lost.released, 2); // handed back each time

    FileWriter writer(ff.folder / "download");
    MLT_FILE_DOWNLOAD_HANDLE d = ff.f.ma->StartFileDownload(h, HashOf(1), 10, &writer, 0);
    ASSERT_NE(d, MLT_NO_FILE_DOWNLOAD);
    jxq::MLT_FileDownloadStatus status;
    const std::pair<MLT_TUNNEL_HANDLE, MLT_FILE_DOWNLOAD_HANDLE> refused[] = {
        {MLT_TUNNEL_HANDLE{-1}, d},
        {h, MLT_NO_FILE_DOWNLOAD},
        {h2, d},
        {h, jxq::MakeFileDownloadHandle(h2, 256)}};
    for(const auto& [tunnel, download] : refused)
    {
        EXPECT_FALSE(ff.f.ma->GetFileDownloadStatus(tunnel, download, status));
        EXPECT_FALSE(ff.f.ma->StopFileDownload(tunnel, download));
    }
    ff.f.ma->StopFileServing(MLT_TUNNEL_HANDLE{-1}, nullptr);
    EXPECT_TRUE(ff.fa.interrupted.empty());
    ASSERT_TRUE(ff.f.ma->GetFileDownloadStatus(h, d, status));
    EXPECT_EQ(status.file_size, 10u);
    EXPECT_EQ(status.downloaded, 0u);
    EXPECT_TRUE(ff.f.ma->StopFileDownload(h, d));
    EXPECT_EQ(ff.fa.interrupted, std::vector<Reason>{jxq::MLT_TunnelEventHandler::FDI_STOPPED});
    EXPECT_EQ(writer.released, 1);

    const uint8_t record[] = {1, 1, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(MultiLinkTunnels::GetControlBlockNumDownloadedBytes(record, 9, 20000000), 13111040u);
    EXPECT_EQ(MultiLinkTunnels::GetControlBlockNumDownloadedBytes(record, 8, 20000000), ~uint64_t(0));
}

// Between the last slice and the peer's acknowledgement of the confirmation, the download is
// complete but still listed: no slice is missing from its block.
TEST(MltFiles, ACompleteDownloadAwaitingItsConfirmationPrintsNoMissingSlice)
{
    FileFabric ff;
    ASSERT_TRUE(ff.f.start_ok);
    auto reader = ff.Serve(5);
    ASSERT_TRUE(ff.OpenAndConnect());
    FileWriter writer(ff.folder / "download");
    MLT_FILE_DOWNLOAD_HANDLE d = ff.f.ma->StartFileDownload(ff.h, HashOf(4), 5, &writer, 0);
    jxq::MLT_FileDownloadStatus status;
    for(int i = 0; i < 500 && ff.f.ma->GetFileDownloadStatus(ff.h, d, status) && status.downloaded < 5; i++)
        ff.f.net.Run(1);
    ASSERT_TRUE(ff.f.ma->GetFileDownloadStatus(ff.h, d, status));
    testing_support::LogCapture log;
    ff.f.ma->_FindTunnelFromHandle(ff.h)->PrintStatus();
    EXPECT_TRUE(HasLine(
        log,
        "  256: 5 \\(100%\\), at 0KB/s, curBlock : 0 \\(0 slices left 4294967295\\), request sent : true"));
    ff.RunUntilEnded(1, 2000);
    EXPECT_EQ(ff.fa.downloaded.size(), 1u);
}
} // namespace
