#pragma once
// osn::MediaPrepareCore and osn::MediaPrepareProgress: the preparations (hashing a large file
// before it is sent, and the like) running for each contact. The core announces a contact's
// first task (osne_event_message_preparing with progress 0) and the end of its last
// (osne_event_message_prepared), forwards progress at most every 300 ms per task, lets the user
// cancel one task or all, and makes an exclusive task wait until it owns every contact it is for.
// A MediaPrepareProgress is one task: constructing it registers the task (an exclusive one waits
// there, polling every 100 ms through the clock), destroying it ends the task.
//
// Threads: tasks on the sending threads, cancellation from the C calls; every member of the core
// takes its lock, and events go out after it is released. Ownership counters are atomics that a
// waiting task touches without the lock, so a removed contact entry is freed 1000 ms later.
// On failure: nothing fails; a cancelled task's owner sees IsCancelled and ends the task.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/base/message_records.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace jxq
{
class NetworkClock;
}

constexpr uint32_t MEDIA_PREPARE_MAX_CONTACTS = 9;

// The caller's description of one preparation; it outlives the task. A dropped contact's slot
// holds -1.
struct osn_media_prepare_task
{
    osn_scenario scenario;
    uint64_t message;
    osn_contact contacts[MEDIA_PREPARE_MAX_CONTACTS];
    uint32_t count;
};

using osn_media_preparing_op = int32_t;

#pragma pack(push, 1)
struct osn_event_message_prepared
{
    osn_scenario scenario;
    osn_contact contact;
    uint64_t message;
};
struct osn_event_message_preparing
{
    uint64_t task; // the handle CancelTask takes
    uint32_t progress;
    uint32_t tasks; // of the contact
    osn_media_preparing_op operation;
    osn_cstr name;
    osn_event_message_prepared target;
};
#pragma pack(pop)
static_assert(sizeof(osn_event_message_preparing) == 46 && sizeof(osn_event_message_prepared) == 14);

namespace osn
{
enum MediaPrepareMutexMode : int32_t
{
    MEDIA_PREPARE_SHARED = 0,
    MEDIA_PREPARE_EXCLUSIVE = 1,
};

class MediaPrepareCore;

class MediaPrepareProgress
{
public:
    MediaPrepareProgress(MediaPrepareCore& core, osn_media_preparing_op operation,
                         osn_media_prepare_task* task, MediaPrepareMutexMode mode,
                         const rt::String_Ref& name);
    ~MediaPrepareProgress();
    MediaPrepareProgress(const MediaPrepareProgress&) = delete;
    MediaPrepareProgress& operator=(const MediaPrepareProgress&) = delete;

    // The owner sets the progress, then reports it.
    void SetProgress(uint32_t progress) { _progress = progress; }
    void _PushEvent();
    void DropAllEntities();
    bool DropContact(osn_contact contact);
    bool IsCancelled() const { return _cancelled.load(); }
    bool IsExclusive() const { return _mode == MEDIA_PREPARE_EXCLUSIVE; }
    osn_media_preparing_op GetOperation() const { return _operation; }
    osn_media_prepare_task& GetTask() const { return *_task; }
    const std::string& GetName() const { return _name; }
    uint32_t GetProgress() const { return _progress.load(); }
    uint64_t GetHandle() const { return reinterpret_cast<uint64_t>(this); }

    std::atomic<int64_t> _last_event{0}; // wall-clock ms of the last event sent for the task

private:
    const osn_media_preparing_op _operation;
    const MediaPrepareMutexMode _mode;
    MediaPrepareCore& _core;
    osn_media_prepare_task* const _task;
    const std::string _name;
    std::atomic<uint32_t> _progress{0};
    std::atomic<bool> _cancelled{false};
};

class MediaPrepareCore
{
public:
    using EventSink = std::function<void(osn_event event, const void* param)>;

    MediaPrepareCore(jxq::NetworkClock& clock, EventSink events);
    ~MediaPrepareCore();
    MediaPrepareCore(const MediaPrepareCore&) = delete;
    MediaPrepareCore& operator=(const MediaPrepareCore&) = delete;

    void _TaskBegin(MediaPrepareProgress* task, const rt::String_Ref& name);
    void _TaskEnd(MediaPrepareProgress* task);
    void _TaskProgress(MediaPrepareProgress* task, const rt::String_Ref& name, uint32_t progress);
    void CancelAllTasks();
    void CancelTask(osn_contact contact, uint64_t handle);
    // Scenario -1: all the contact's tasks.
    uint32_t GetTaskCount(osn_contact contact, int scenario) const;
    bool GetCurrentEntityMutexTask(osn_contact contact, osn_event_message_preparing& out) const;
    bool IsEmpty() const;
    void _SendPrepared(const MediaPrepareProgress& task, osn_contact contact);

private:
    struct ContactTasks
    {
        std::atomic<uint32_t> owners{0};
        MediaPrepareProgress* owner = nullptr;
        std::vector<MediaPrepareProgress*> tasks;
    };

    std::map<osn_contact, ContactTasks*> _contacts;
    mutable os::CriticalSection _lock;
    jxq::NetworkClock& _clock;
    EventSink _events;

    void _Acquire(MediaPrepareProgress* task);
    void _SendPreparing(const MediaPrepareProgress& task, osn_contact contact, uint32_t progress,
                        uint32_t tasks);
    void _Retire(ContactTasks* entry);
};
} // namespace osn
