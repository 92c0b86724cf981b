/*
 * Runs whole downloads against a local test server and compares the end state and the bytes left
 * on disk with what the scenario calls for. A task is set first, then started, then waited for.
 * Tests of resuming put a file in a temporary folder beforehand, and its size becomes the start of
 * the range asked for. Tests that look at a transfer under way use a server path that pauses, and
 * wait for its first bytes before they check or interrupt anything.
 */
#include "Nubo/core/inet/http_downloader.h"

#include "tests/Nubo/core/inet/http_client_server.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

using inet::HttpDownloader;
using testing_support::ClientTestServer;
using testing_support::Pattern;
using testing_support::ReadAll;
using testing_support::TempFolder;

namespace
{
// Downloads url into file and answers the state it ends in.
int Download(const std::string& url, const std::string& file, bool resume)
{
    HttpDownloader d;
    d.SetTask(url.c_str(), file.c_str(), nullptr, resume);
    d.Start();
    // WaitForFinish gives the end state less one, as the direct comparisons with STATE_FINISHED -
    // 1 below show, so adding one turns it back into a STATE_ value.
    return d.WaitForFinish() + 1;
}
} // namespace

TEST(HttpDownloader, ResumeAppendsAfterA206)
{
    ClientTestServer server;
    TempFolder dir;
    std::string file = dir.Put("part", server.resource.substr(0, 4000));
    HttpDownloader d;
    d.SetTask(server.Url("/file").c_str(), file.c_str(), nullptr, true);
    d.Start();
    EXPECT_EQ(d.WaitForFinish(), HttpDownloader::STATE_FINISHED - 1);
    EXPECT_TRUE(ReadAll(file) == server.resource);
    // Offsets count from 0, so with 4000 bytes on disk the first missing byte is number 4000.
    EXPECT_EQ(server.Ranges(), std::vector<std::string>{"bytes=4000-"});
    // The size includes the 4000 bytes that were there before the start, not just those this
    // transfer brought.
    EXPECT_EQ(d.GetDownloadedSize(), server.resource.size());
    EXPECT_EQ(d.GetTotalSize(), server.resource.size());
    EXPECT_EQ(d.GetProgress(), 1000u);
}

TEST(HttpDownloader, ServerIgnoringTheRangeRestartsTheFile)
{
    ClientTestServer server;
    TempFolder dir;
    // The filler differs from the resource, so appending to it, or leaving some of it in place,
    // would fail the comparison below.
    std::string file = dir.Put("part", std::string(4000, 'x'));
    EXPECT_EQ(Download(server.Url("/whole"), file, true), HttpDownloader::STATE_FINISHED);
    EXPECT_TRUE(ReadAll(file) == server.resource);
    EXPECT_EQ(server.Ranges(), std::vector<std::string>{"bytes=4000-"});
}

TEST(HttpDownloader, CompleteFileWith416OfItsOwnTotalIsLeftAlone)
{
    ClientTestServer server;
    TempFolder dir;
    std::string file = dir.Put("done", server.resource);
    // The file is already whole, so the range starts at its very end and nothing remains to be
    // sent; the matching total makes this a success.
    EXPECT_EQ(Download(server.Url("/file"), file, true), HttpDownloader::STATE_FINISHED);
    EXPECT_TRUE(ReadAll(file) == server.resource);
}

TEST(HttpDownloader, OutcomesAndTheFileLeftBehind)
{
    ClientTestServer server;
    const std::string partial = server.resource.substr(0, 4000);
    // /redirect?n=k leads through k + 1 redirects, so n=15 gives the 16 that still reach the text
    // and n=16 gives one too many. The same server failure ends in STATE_FAILED when resuming but
    // in STATE_BAD_ANSWER on a plain download.
    struct Case
    {
        const char* what;
        std::string url;
        bool resume; // from a file holding the first 4000 bytes
        int state;
        std::string file_after;
    } cases[] = {
        // A failed resume keeps its partial file.
        {"resumed, a 5xx", server.Url("/error"), true, HttpDownloader::STATE_FAILED, partial},
        {"resumed, no answer", server.Url("/hangup"), true, HttpDownloader::STATE_FAILED, partial},
        {"resumed, no connection", "http://127.0.0.1:1/file", true, HttpDownloader::STATE_REQUEST_ERROR,
         partial},
        {"resumed, 17 redirects", server.Url("/redirect?n=16"), true, HttpDownloader::STATE_FAILED, partial},
        // Another total means the partial file belongs to another resource: start again, and
        // the same answer to the plain request ends the download.
        {"resumed, 416 of another total", server.Url("/other-total"), true, HttpDownloader::STATE_BAD_ANSWER,
         ""},
        {"small answer", server.Url("/text?n=1000"), false, HttpDownloader::STATE_FINISHED, Pattern(1000)},
        {"several blocks", server.Url("/text?n=300000"), false, HttpDownloader::STATE_FINISHED,
         Pattern(300000)},
        {"16 redirects", server.Url("/redirect?n=15"), false, HttpDownloader::STATE_FINISHED, Pattern(5)},
        {"17 redirects", server.Url("/redirect?n=16"), false, HttpDownloader::STATE_BAD_ANSWER, ""},
        {"a 5xx", server.Url("/error"), false, HttpDownloader::STATE_BAD_ANSWER, ""},
        {"no answer", server.Url("/hangup"), false, HttpDownloader::STATE_BAD_ANSWER, ""},
        {"unsupported scheme", "ftp://127.0.0.1/x", false, HttpDownloader::STATE_REQUEST_ERROR, ""},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // A new folder for each row keeps one row's file from being resumed or compared by the
        // next.
        TempFolder dir;
        std::string file = k.resume ? dir.Put("part", partial) : dir / "new";
        EXPECT_EQ(Download(k.url, file, k.resume), k.state);
        EXPECT_TRUE(ReadAll(file) == k.file_after);
    }
    TempFolder dir;
    // The parent folders do not exist, and the downloader is expected to report that rather than
    // create them.
    EXPECT_EQ(Download(server.Url("/text?n=5"), dir / "missing/folder/file", false),
              HttpDownloader::STATE_FILE_ERROR);
}

TEST(HttpDownloader, SmallAnswerReachesTheFileInOnePieceAtTheEnd)
{
    ClientTestServer server;
    TempFolder dir;
    std::string file = dir / "slow";
    HttpDownloader d;
    d.SetTask(server.Url("/slow").c_str(), file.c_str());
    d.Start();
    // Without this wait the checks below could run before the server had sent anything, and would
    // then prove nothing about held bytes.
    server.WaitForFirstBytes();
    EXPECT_TRUE(d.IsDownloading());
    // Bytes count as downloaded once they are written, so the half still in memory leaves this at
    // 0.
    EXPECT_EQ(d.GetDownloadedSize(), 0u);
    EXPECT_EQ(ReadAll(file), "") << "half the answer is held, not written";
    server.Release();
    EXPECT_EQ(d.WaitForFinish(), HttpDownloader::STATE_FINISHED - 1);
    EXPECT_EQ(ReadAll(file), Pattern(1000) + Pattern(1000));
}

TEST(HttpDownloader, StopEndsAStalledTransfer)
{
    ClientTestServer server;
    TempFolder dir;
    HttpDownloader d;
    d.SetTask(server.Url("/stall").c_str(), (dir / "stalled").c_str());
    d.Start();
    server.WaitForFirstBytes();
    d.Stop();
    EXPECT_FALSE(d.IsDownloading());
    // The state is read before WaitForFinish, so Stop itself has to bring the transfer to its end
    // before it returns.
    EXPECT_EQ(d.GetState(), HttpDownloader::STATE_FAILED);
    EXPECT_EQ(d.WaitForFinish(), HttpDownloader::STATE_FAILED - 1);

    // The same downloader takes the next task.
    d.SetTask(server.Url("/text?n=7").c_str(), (dir / "next").c_str());
    d.Start();
    EXPECT_EQ(d.WaitForFinish(), HttpDownloader::STATE_FINISHED - 1);
    EXPECT_EQ(ReadAll(dir / "next"), Pattern(7));
}

// There is nothing to assert at the end: the test passes by returning, and a destructor that
// waited for the server would hang here.
TEST(HttpDownloader, DestroyedWhileDownloading)
{
    ClientTestServer server;
    TempFolder dir;
    // Held by pointer so that the destructor runs at a chosen moment, while the server is still up
    // and stalling.
    auto d = std::make_unique<HttpDownloader>();
    d->SetTask(server.Url("/stall").c_str(), (dir / "stalled").c_str());
    d->Start(true);
    server.WaitForFirstBytes();
    d.reset(); // must not wait for the stalled server
}
