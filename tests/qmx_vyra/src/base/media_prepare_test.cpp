/*
 * Checks how preparation tasks register with a shared core, announce themselves and get cancelled
 * or held back. Building a MediaPrepareProgress adds a task for the contacts in its record and
 * destroying it removes the task, and the core reports both through a sink that the Recorder turns
 * into text lines. The tests move the clock by hand, which lets them cross the progress interval
 * at a chosen moment. The exclusive tests build one task on a second thread, because its
 * constructor does not return while another task owns one of its contacts.
 */
#include "qmx_vyra/src/base/media_prepare.h"

#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/support/thread_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace osn;

namespace
{
// The events as "<id> <contact> <progress> <tasks>" (progress and tasks for 15 only).
struct Recorder
{
    // Tasks are also built on a second thread, so the sink can run there while the test's own
    // thread causes events or takes the lines.
    std::mutex lock;
    std::vector<std::string> lines;

    MediaPrepareCore::EventSink Sink()
    {
        // The sink keeps a pointer to this Recorder, which must therefore stay in place for as
        // long as a core may call it.
        return [this](osn_event event, const void* param)
        {
            // The braces make a list of one element, the event's number, and not a list of that
            // size.
            std::vector<int64_t> fields{event};
            // The event decides what param points to, so the cast must match it; whatever is not a
            // preparing event is read as a prepared one.
            if(event == osne_event_message_preparing)
            {
                const auto* e = static_cast<const osn_event_message_preparing*>(param);
                fields.insert(fields.end(), {e->target.contact, e->progress, e->tasks});
            }
            else
                fields.push_back(static_cast<const osn_event_message_prepared*>(param)->contact);
            std::string line;
            for(int64_t field : fields)
            {
                line += line.empty() ? "" : " ";
                line += std::to_string(field);
            }
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(line);
        };
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Moving the lines out leaves the list empty, so a second call returns just what came in
        // between. The result is built before the lock is released.
        return std::move(lines);
    }
};

// Fields not set here are zero. The contacts must fit the record's own array, as the copy has no
// bound of its own.
osn_media_prepare_task Task(std::vector<osn_contact> contacts, osn_scenario scenario = 1)
{
    osn_media_prepare_task task{};
    task.scenario = scenario;
    task.message = 77;
    for(size_t i = 0; i < contacts.size(); i++)
        task.contacts[i] = contacts[i];
    task.count = uint32_t(contacts.size());
    return task;
}

struct MediaPrepare : ::testing::Test
{
    // The order matters: the core is built from the clock and the recorder, so it comes last and
    // is destroyed first.
    fabric::ManualClock clock;
    Recorder events;
    MediaPrepareCore core{clock, events.Sink()};
};
} // namespace

TEST_F(MediaPrepare, AContactsFirstTaskAndTheEndOfItsLastAreAnnounced)
{
    // Both tasks are for contact 20 but in scenarios 1 and 2, so the count with -1 finds two and
    // the count for scenario 2 finds one.
    osn_media_prepare_task first = Task({20}), second = Task({20}, 2);
    auto one = std::make_unique<MediaPrepareProgress>(core, 2, &first, MEDIA_PREPARE_SHARED, "a.bin");
    auto two = std::make_unique<MediaPrepareProgress>(core, 2, &second, MEDIA_PREPARE_SHARED, "b.bin");
    EXPECT_EQ(events.Take(), std::vector<std::string>{"15 20 0 1"});
    EXPECT_EQ(core.GetTaskCount(20, -1), 2u);
    EXPECT_EQ(core.GetTaskCount(20, 2), 1u);
    EXPECT_EQ(core.GetTaskCount(21, -1), 0u);
    one.reset();
    EXPECT_TRUE(events.Take().empty());
    two.reset();
    EXPECT_EQ(events.Take(), std::vector<std::string>{"16 20"});
    EXPECT_TRUE(core.IsEmpty());
}

TEST_F(MediaPrepare, ProgressGoesOutAtMostEvery300Milliseconds)
{
    osn_media_prepare_task record = Task({20, 21});
    MediaPrepareProgress task(core, 2, &record, MEDIA_PREPARE_SHARED, "a.bin");
    (void)events.Take();
    task.SetProgress(5);
    task._PushEvent(); // within 300 ms of the first event
    EXPECT_TRUE(events.Take().empty());
    // The first event went out when the task was built, so 301 ms later the interval is over.
    // Progress 5 was never sent.
    clock.Advance(301);
    task.SetProgress(6);
    task._PushEvent();
    task._PushEvent();
    // Of the two pushes at the same clock time the first sends a line for each contact and the
    // second sends nothing.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"15 20 6 1", "15 21 6 1"}));
}

TEST_F(MediaPrepare, CancellingOneTaskOrAllOfThem)
{
    osn_media_prepare_task record = Task({20, 21});
    MediaPrepareProgress task(core, 2, &record, MEDIA_PREPARE_SHARED, "a.bin");
    (void)events.Take();
    core.CancelTask(20, task.GetHandle() + 1); // not among the contact's tasks
    EXPECT_TRUE(events.Take().empty());
    EXPECT_FALSE(task.IsCancelled());
    core.CancelTask(20, task.GetHandle());
    EXPECT_EQ(events.Take(), std::vector<std::string>{"16 20"});
    // The slot in the caller's own record is overwritten with -1 and not closed up, so the record
    // must outlive the task.
    EXPECT_EQ(record.contacts[0], -1);
    EXPECT_FALSE(task.IsCancelled());
    EXPECT_TRUE(task.DropContact(21)); // the last listed contact
    EXPECT_EQ(events.Take(), std::vector<std::string>{"16 21"});
    // The task counts as cancelled once none of its contacts is left, which is why dropping 20
    // alone was not enough.
    EXPECT_TRUE(task.IsCancelled());

    osn_media_prepare_task other = Task({22});
    MediaPrepareProgress second(core, 2, &other, MEDIA_PREPARE_SHARED, "b.bin");
    core.CancelAllTasks();
    EXPECT_TRUE(core.IsEmpty());
    EXPECT_TRUE(second.IsCancelled());
    EXPECT_EQ(other.count, 0u);
}

TEST_F(MediaPrepare, AnExclusiveTaskWaitsUntilItOwnsAllItsContacts)
{
    osn_media_prepare_task first = Task({21}), second = Task({20, 21});
    auto owner = std::make_unique<MediaPrepareProgress>(core, 2, &first, MEDIA_PREPARE_EXCLUSIVE, "first");
    osn_event_message_preparing current{};
    ASSERT_TRUE(core.GetCurrentEntityMutexTask(21, current));
    EXPECT_EQ(current.task, owner->GetHandle());

    std::atomic<bool> owns{false};
    std::unique_ptr<MediaPrepareProgress> waiting;
    std::thread other(
        [&]
        {
            waiting =
                std::make_unique<MediaPrepareProgress>(core, 2, &second, MEDIA_PREPARE_EXCLUSIVE, "second");
            owns = true;
        });
    // Contact 20 is in the second task alone, so a count of 1 proves that it has registered before
    // the checks below run.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return core.GetTaskCount(20, -1) == 1; }));
    EXPECT_FALSE(owns.load());
    EXPECT_FALSE(core.GetCurrentEntityMutexTask(20, current)); // owning neither while it waits
    owner.reset();
    EXPECT_TRUE(testing_support::WaitUntil(
        [&]
        {
            clock.Advance(100);
            return owns.load();
        }));
    // The other thread writes the pointer, so it must have ended before the pointer is read here.
    other.join();
    ASSERT_TRUE(core.GetCurrentEntityMutexTask(20, current));
    EXPECT_EQ(current.task, waiting->GetHandle());
    ASSERT_TRUE(core.GetCurrentEntityMutexTask(21, current));
    EXPECT_EQ(current.task, waiting->GetHandle());
}

TEST_F(MediaPrepare, CancellingAllTasksEndsAnExclusiveWait)
{
    osn_media_prepare_task first = Task({21}), second = Task({21});
    auto owner = std::make_unique<MediaPrepareProgress>(core, 2, &first, MEDIA_PREPARE_EXCLUSIVE, "first");
    std::atomic<bool> returned{false};
    std::thread other(
        [&]
        {
            MediaPrepareProgress waiting(core, 2, &second, MEDIA_PREPARE_EXCLUSIVE, "second");
            returned = true;
        });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return core.GetTaskCount(21, -1) == 2; }));
    core.CancelAllTasks();
    EXPECT_TRUE(testing_support::WaitUntil(
        [&]
        {
            clock.Advance(100);
            return returned.load();
        }));
    other.join();
    // The first owner still exists here, so the core is empty because the cancelling took its task
    // too.
    EXPECT_TRUE(core.IsEmpty());
}
