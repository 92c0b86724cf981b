// The progress of preparing messages: the values reported with and without media, smoothing by
// timer steps, silent messages, the end of a message, and two preparing threads in one array.
#include "qmx_net/src/mrc/mrc_prep_progress.h"

#include "qmx_net/src/netsvc_events.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

namespace
{
using jxq::MessagePrepProgressWithMeida;
using jxq::ProgressReporter;

// A reporter without a thread, installed for the test: its timer steps are the test's.
class Progress : public testing::Test
{
protected:
    ProgressReporter reporter{nullptr};
    fabric::EventRecorder events;

    Progress() { ProgressReporter::Install(&reporter); }
    // Uninstalled before the members are destroyed, so the installed pointer never outlives the
    // reporter.
    ~Progress() override { ProgressReporter::Install(nullptr); }

    // The JSON of the progress notifications so far, oldest first; other recorded events are left
    // out.
    std::vector<std::string> Posted()
    {
        std::vector<std::string> out;
        for(const auto& e : events.Events())
            if(e.module == jxq::MODULE_NETWORK && e.event == jxq::NETWORK_PREPARE_PROGRESS_NOTIFY)
                out.push_back(e.json);
        return out;
    }
    std::string Last()
    {
        std::vector<std::string> posted = Posted();
        return posted.empty() ? "" : posted.back();
    }
    // The JSON expected when the array holds a single message.
    static std::string One(int64_t chat, uint64_t id, int64_t progress)
    {
        return "[{\"chat\":" + std::to_string(chat) + ",\"id\":" + std::to_string(id) +
               ",\"progress\":" + std::to_string(progress) + "}]";
    }
    // Sets the values without reporting them; a test that wants a notification calls Report
    // afterwards.
    static void Step(jxq::BasicProgress& p, int64_t now, int64_t to) { p.now = now, p.to = to; }
};

TEST_F(Progress, AMessageWithoutMediaReportsItsOwnValues)
{
    MessagePrepProgressWithMeida scope(0, 7, false);
    jxq::MessagePrepProgress& m = scope.Get();
    m.active = true;
    Step(m, 1, 1);
    m.Report();
    EXPECT_EQ(Last(), One(7, m.id, 1));
    for(int64_t now : {1, 100, 555})
    {
        // The target of 900 has no influence on the value while there are no media.
        Step(m, now, 900);
        EXPECT_EQ(m.Value(), now);
    }
}

TEST_F(Progress, MediaAddTheirAverageBelow900)
{
    MessagePrepProgressWithMeida scope(2, 3, false);
    jxq::MessagePrepProgress& m = scope.Get();
    Step(m, 100, 900);
    Step(*m.media[0], 400, 900);
    Step(*m.media[1], 0, 0);
    // 100 of its own plus the media average (400 + 0) / 2 = 200.
    EXPECT_EQ(m.Value(), 300);
    Step(*m.media[1], 1000, 1000);
    // 100 + (400 + 1000) / 2 = 800.
    EXPECT_EQ(m.Value(), 800);
    Step(*m.media[0], 1000, 1000);
    EXPECT_EQ(m.Value(), 900); // capped at the message's to
    Step(m, 900, 1000);
    EXPECT_EQ(m.Value(), 900); // from 900 on without the media
    EXPECT_TRUE(m.SaveMediaItem(1));
    EXPECT_EQ(m.current_media, m.media[1]);
    // Two media have the indexes 0 and 1. An index past them is refused and the current item stays
    // the one chosen before, as the next check shows.
    EXPECT_FALSE(m.SaveMediaItem(2));
    EXPECT_EQ(jxq::MessagePrepProgress::CurrentMedia(), m.media[1]);
}

TEST_F(Progress, TimerStepsClimbByTenBelowTheTargetAndTheEndIsReportedTwice)
{
    // Kept outside the block because the end of the message is reported when scope is destroyed,
    // and the id is still needed after that.
    uint64_t id;
    {
        MessagePrepProgressWithMeida scope(0, 5, false);
        jxq::MessagePrepProgress& m = scope.Get();
        id = m.id;
        m.active = true;
        Step(m, 1, 1);
        m.Report();
        Step(m, 1, 100);
        m.Report();
        for(int i = 0; i < 9; i++)
            reporter.ReportStatus(ProgressReporter::REPORT_BY_TIMER);
        // Nine steps of ten from the reported 1: 1 + 9 * 10 = 91.
        EXPECT_EQ(Last(), One(5, id, 91));
        reporter.ReportStatus(ProgressReporter::REPORT_BY_TIMER);
        EXPECT_EQ(Last(), One(5, id, 91)); // 101 would pass the target
        Step(m, 60, 900);                  // a real step never lowers it
        m.Report();
        EXPECT_EQ(Last(), One(5, id, 91));
    }
    EXPECT_EQ(Last(), One(5, id, 1000)); // by the notification
    // The repeated report has the same text as the one before, so it takes the count to tell them
    // apart.
    const size_t posted = Posted().size();
    reporter.ReportStatus(ProgressReporter::REPORT_BY_TIMER);
    EXPECT_EQ(Posted().size(), posted + 1);
    EXPECT_EQ(Last(), One(5, id, 1000)); // once more by the timer, then gone
    reporter.ReportStatus(ProgressReporter::REPORT_BY_TIMER);
    EXPECT_EQ(Posted().size(), posted + 1);
}

TEST_F(Progress, ASilentMessageIsNeverReported)
{
    {
        MessagePrepProgressWithMeida scope(1, 9, true);
        scope.Get().active = true;
        Step(scope.Get(), 1, 1);
        scope.Get().Report();
        // A media item in work under the silent message. It is declared after scope and so ends
        // first, while its message still exists.
        jxq::CurentMediaPrepProgress media;
        media.Get().active = true;
        Step(media.Get(), 1, 1);
        scope.Get().Report();
    }
    // The timer is the other way to a notification, and it must find nothing left to report
    // either.
    reporter.ReportStatus(ProgressReporter::REPORT_BY_TIMER);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(Progress, TwoPreparingThreadsShareOneArrayInIdOrder)
{
    // The first latch holds the timer step back until both messages are reported; the second keeps
    // both scopes alive until that step has posted them together.
    std::latch reported(2), done(1);
    uint64_t ids[2];
    auto prepare = [&](int which)
    {
        MessagePrepProgressWithMeida scope(0, 10 + which, false);
        ids[which] = scope.Get().id;
        scope.Get().active = true;
        Step(scope.Get(), 1, 1);
        scope.Get().Report();
        reported.count_down();
        done.wait();
        // An end would post a further notification, and Last() would no longer return the array
        // with both messages.
        scope.Get().active = false; // leaves without its end
    };
    std::thread first(prepare, 0);
    std::thread second(prepare, 1);
    reported.wait();
    reporter.ReportStatus(ProgressReporter::REPORT_BY_TIMER);
    done.count_down();
    first.join(), second.join();
    // Either thread may get the lower id, so the expected order is worked out from the ids. The
    // chats are 10 and 11: if chat 11 has the lower id, lower is 1 and the second entry is chat 11
    // - 1 = 10.
    const int lower = ids[0] < ids[1] ? 0 : 1;
    EXPECT_EQ(Last(), "[{\"chat\":" + std::to_string(10 + lower) + ",\"id\":" + std::to_string(ids[lower]) +
                          ",\"progress\":1},{\"chat\":" + std::to_string(11 - lower) +
                          ",\"id\":" + std::to_string(ids[1 - lower]) + ",\"progress\":1}]");
}
} // namespace
