#pragma once
// The progress of preparing messages, in per mille (1000: done), for the pages. A sender opens a
// jxq::MessagePrepProgressWithMeida on its thread (the thread's one message progress, with its
// media items), sets the message active, reports (1, 1) first (which makes the reporter track the
// message), then its further (now, to) steps, making each media item current with SaveMediaItem
// before it is stored; the media store opens a jxq::CurentMediaPrepProgress per item and reports
// through the message. Both scopes end with (1000, 1000).
//
// A report's value is the message's now; while now is at most 899 and the message has media
// items, the items' average now is added, capped at the message's to.
//
// jxq::ProgressReporter (one per process) tracks the messages by id and posts one JSON array of
// all of them, [{"chat":7,"id":12,"progress":310}] in ascending id order, as core event (1, 11)
// on every notification and every 100 ms while any is tracked. Between real steps the shown
// progress climbs by 10 per timer step but stays below the step's target; the first timer step
// that sees now at 1000 reports the message one last time and forgets it.
//
// Threads: progress objects belong to the thread that prepares the message. The reporter's map is
// guarded by a recursive mutex; notifications come from any thread, timer steps from its thread,
// which sleeps on its clock. Events are posted on the reporting thread after the mutex is released.
// On failure: nothing fails; a start (1, 1) for an id already tracked starts it afresh, and an
// update for an id not tracked is ignored.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jxq
{
class NetworkClock;

struct BasicProgress
{
    int64_t now = 0;
    int64_t to = 0;
    uint64_t id = 0;
    bool active = false;

    // The process-wide counter's value before its increment.
    static uint64_t GenId();
    // Inactive at (0, 0) with a new id.
    void Restart();
};

struct MediaPrepProgress : BasicProgress
{
};

struct MessagePrepProgress : BasicProgress
{
    std::vector<std::shared_ptr<MediaPrepProgress>> media;
    std::shared_ptr<MediaPrepProgress> current_media;
    int64_t chat = -1;
    bool silent = false;

    // The calling thread's message progress.
    static std::shared_ptr<MessagePrepProgress> Current();
    // The current message's current media item, or a free-standing new one.
    static std::shared_ptr<MediaPrepProgress> CurrentMedia();
    static std::shared_ptr<MediaPrepProgress> GetCurrentMedia(MessagePrepProgress& message);
    void SetMediaCount(uint32_t n);
    bool SaveMediaItem(uint32_t i);
    int64_t Value() const;
    void Report();
};

// Scoped: the thread's message progress for one message.
class MessagePrepProgressWithMeida
{
public:
    MessagePrepProgressWithMeida(uint32_t media_count, int64_t chat, bool silent);
    ~MessagePrepProgressWithMeida();
    MessagePrepProgressWithMeida(const MessagePrepProgressWithMeida&) = delete;
    MessagePrepProgressWithMeida& operator=(const MessagePrepProgressWithMeida&) = delete;
    MessagePrepProgress& Get() { return *_message; }

private:
    std::shared_ptr<MessagePrepProgress> _message;
};

// Scoped: the current media item while it is stored.
class CurentMediaPrepProgress
{
public:
    CurentMediaPrepProgress();
    ~CurentMediaPrepProgress();
    CurentMediaPrepProgress(const CurentMediaPrepProgress&) = delete;
    CurentMediaPrepProgress& operator=(const CurentMediaPrepProgress&) = delete;
    MediaPrepProgress& Get() { return *_media; }

private:
    std::shared_ptr<MediaPrepProgress> _media;
};

class ProgressReporter
{
public:
    enum ReportBy : uint32_t
    {
        REPORT_BY_TIMER = 0,
        REPORT_BY_NOTIFY = 1,
    };
    static constexpr uint32_t STEP_MS = 100;
    static constexpr int64_t SMOOTH_STEP = 10;

    struct Item
    {
        uint64_t id;
        int64_t now, to, progress, chat;
    };

    // With a clock its thread reports every 100 ms of it; without one nothing runs on its own.
    explicit ProgressReporter(NetworkClock* clock);
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // To the process's reporter: the one installed, else one made on first use with the system's
    // clock.
    static void Notify(uint64_t id, int64_t now, int64_t to, int64_t chat);
    // Notifications go to this reporter until it is uninstalled with null.
    static void Install(ProgressReporter* reporter);

    void _Notify(uint64_t id, int64_t now, int64_t to, int64_t chat);
    void ReportStatus(ReportBy by);
    // The JSON of the tracked items, as the last report posted it.
    static std::string ToJson(const std::vector<Item>& items);

private:
    std::atomic<bool> _stop{false};
    NetworkClock* _clock;
    std::recursive_mutex _lock;
    std::map<uint64_t, std::shared_ptr<Item>> _items;
    std::thread _thread;
};
} // namespace jxq
