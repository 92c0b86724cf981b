/*
 * Tracks which tasks are preparing media for which contacts and reports their start, progress and
 * end as events. A MediaPrepareProgress registers with the core when constructed and unregisters
 * when destroyed; in between, its reports go through _TaskProgress. The core keeps a ContactTasks
 * entry per contact, with the tasks on it and, for exclusive tasks, a claim counter and the owner.
 * The map, the task lists and the owner fields are used under _lock, while the counters are atomic
 * and are also changed without it. The core's methods send their events after releasing the lock.
 */
#include "qmx_vyra/src/base/media_prepare.h"

#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/seam/network_clock.h"

#include <algorithm>

namespace osn
{
namespace
{
constexpr int64_t PROGRESS_THROTTLE_MS = 300;
constexpr uint32_t EXCLUSIVE_POLL_MS = 100;
// A waiting exclusive task may still touch a removed entry's counter.
constexpr int ENTRY_GRACE_MS = 1000;
// Marks a slot whose contact was cancelled, so no real contact may have this value.
constexpr osn_contact DROPPED = -1;

// A waiting exclusive task reads its record while cancellation drops its contacts: the count and
// the slots are read and written as relaxed atomics.
uint32_t CountOf(const osn_media_prepare_task& task)
{
    // The cap bounds the slot reads whatever count the record holds.
    return std::min(__atomic_load_n(&task.count, __ATOMIC_RELAXED), MEDIA_PREPARE_MAX_CONTACTS);
}
osn_contact SlotOf(const osn_media_prepare_task& task, uint32_t i)
{
    return __atomic_load_n(&task.contacts[i], __ATOMIC_RELAXED);
}

// The listed contacts of a task record, in order.
std::vector<osn_contact> Listed(const osn_media_prepare_task& task)
{
    std::vector<osn_contact> contacts;
    const uint32_t count = CountOf(task);
    for(uint32_t i = 0; i < count; i++)
        if(SlotOf(task, i) != DROPPED)
            contacts.push_back(SlotOf(task, i));
    return contacts;
}
} // namespace

MediaPrepareProgress::MediaPrepareProgress(MediaPrepareCore& core, osn_media_preparing_op operation,
                                           osn_media_prepare_task* task, MediaPrepareMutexMode mode,
                                           const rt::String_Ref& name)
    : _operation(operation), _mode(mode), _core(core), _task(task), _name(name.Begin(), name.GetLength())
{
    // Comes last because it may send events that read the name and the record. For an exclusive
    // task it blocks until the contacts are claimed or none is left.
    _core._TaskBegin(this, name);
}

// Ending the task still writes to its record and uses the core, so both must outlive this object.
MediaPrepareProgress::~MediaPrepareProgress() { _core._TaskEnd(this); }

void MediaPrepareProgress::_PushEvent() { _core._TaskProgress(this, rt::String_Ref(_name), _progress); }

// Sends no event, as CancelAllTasks calls it while holding the core's lock.
void MediaPrepareProgress::DropAllEntities()
{
    __atomic_store_n(&_task->count, 0u, __ATOMIC_RELAXED);
    _cancelled = true;
}

// Marks the slot instead of closing the gap, so a waiting task that reads the record meanwhile
// finds the other contacts in their places. Dropping 7 from {7, 9} leaves {-1, 9} and the task
// goes on; dropping 9 as well sets _cancelled.
bool MediaPrepareProgress::DropContact(osn_contact contact)
{
    bool any_left = false;
    const uint32_t count = CountOf(*_task);
    for(uint32_t i = 0; i < count; i++)
        if(SlotOf(*_task, i) == contact)
        {
            __atomic_store_n(&_task->contacts[i], DROPPED, __ATOMIC_RELAXED);
            _core._SendPrepared(*this, contact);
        }
        else if(SlotOf(*_task, i) != DROPPED)
            any_left = true;
    if(!any_left)
        _cancelled = true;
    return true;
}

MediaPrepareCore::MediaPrepareCore(jxq::NetworkClock& clock, EventSink events)
    : _clock(clock), _events(std::move(events))
{
}

// Entries are deleted at once, without the grace period, so no task may still be registered or
// waiting by now.
MediaPrepareCore::~MediaPrepareCore()
{
    for(auto& [contact, entry] : _contacts)
        delete entry;
}

void MediaPrepareCore::_SendPreparing(const MediaPrepareProgress& task, osn_contact contact,
                                      uint32_t progress, uint32_t tasks)
{
    // The event lives on the stack and its name points into the task, so a sink that keeps either
    // must copy it.
    osn_event_message_preparing event{};
    event.task = task.GetHandle();
    event.progress = progress;
    event.tasks = tasks;
    event.operation = task.GetOperation();
    event.name = {uint32_t(task.GetName().size()), task.GetName().c_str()};
    event.target = {task.GetTask().scenario, contact, task.GetTask().message};
    _events(osne_event_message_preparing, &event);
}

void MediaPrepareCore::_SendPrepared(const MediaPrepareProgress& task, osn_contact contact)
{
    const osn_event_message_prepared event{task.GetTask().scenario, contact, task.GetTask().message};
    _events(osne_event_message_prepared, &event);
}

// Deletion is delayed because _Acquire uses entry pointers outside the lock. Callers also take the
// entry out of the map under the lock, so no later pass can find it.
void MediaPrepareCore::_Retire(ContactTasks* entry)
{
    os::DelayedGarbageCollection::DeleteObj(entry, ENTRY_GRACE_MS);
}

void MediaPrepareCore::_TaskBegin(MediaPrepareProgress* task, const rt::String_Ref&)
{
    std::vector<osn_contact> first;
    {
        os::CriticalSection::Holder hold(_lock);
        for(osn_contact contact : Listed(task->GetTask()))
        {
            ContactTasks*& entry = _contacts[contact];
            if(!entry)
                entry = new ContactTasks;
            entry->tasks.push_back(task);
            // Only the first task on a contact is announced at once; a further one shows in the
            // task count of later progress events.
            if(entry->tasks.size() == 1)
                first.push_back(contact);
        }
    }
    for(osn_contact contact : first)
        _SendPreparing(*task, contact, 0, 1);
    // Starts the throttle, so progress made within the next 300 ms is not reported.
    if(!first.empty())
        task->_last_event = _clock.WallMs();
    // Comes after the registration, so that a task still waiting is already counted and can be
    // cancelled.
    if(task->IsExclusive())
        _Acquire(task);
}

// Claims all of the task's contacts or none. Raising a counter from zero wins the entry; any other
// old value means that another task holds it or is trying to.
void MediaPrepareCore::_Acquire(MediaPrepareProgress* task)
{
    static const std::atomic<bool> never{false};
    for(;;)
    {
        // Collected anew on each pass, so contacts cancelled meanwhile drop out and no pointer
        // from before the sleep is used again.
        std::vector<ContactTasks*> entries;
        {
            os::CriticalSection::Holder hold(_lock);
            for(osn_contact contact : Listed(task->GetTask()))
                if(auto found = _contacts.find(contact); found != _contacts.end())
                    entries.push_back(found->second);
        }
        // No listed contact is left, as after CancelAllTasks, so the wait ends without owning
        // anything.
        if(entries.empty())
            return;
        size_t taken = 0;
        while(taken < entries.size() && entries[taken]->owners.fetch_add(1) == 0)
            taken++;
        if(taken == entries.size())
        {
            // The other methods read owner under the lock, so it is set under it too.
            os::CriticalSection::Holder hold(_lock);
            for(ContactTasks* entry : entries)
                entry->owner = task;
            return;
        }
        // The failed attempt raised its counter as well, hence i <= taken: with the second of
        // three entries busy, taken is 1 and entries 0 and 1 are lowered. Giving everything back
        // before the sleep keeps two tasks that want the same contacts in different orders from
        // blocking each other for good.
        for(size_t i = 0; i <= taken; i++)
            entries[i]->owners.fetch_sub(1);
        (void)_clock.Sleep(EXCLUSIVE_POLL_MS, never);
    }
}

void MediaPrepareCore::_TaskProgress(MediaPrepareProgress* task, const rt::String_Ref&, uint32_t progress)
{
    const int64_t now = _clock.WallMs();
    // A report 300 ms or less after the last event is dropped, not queued; the next one to pass
    // carries the progress of its own time.
    if(now - task->_last_event <= PROGRESS_THROTTLE_MS)
        return;
    std::vector<std::pair<osn_contact, uint32_t>> counts;
    {
        os::CriticalSection::Holder hold(_lock);
        for(osn_contact contact : Listed(task->GetTask()))
        {
            auto found = _contacts.find(contact);
            counts.emplace_back(contact,
                                found == _contacts.end() ? 0 : uint32_t(found->second->tasks.size()));
        }
    }
    task->_last_event = now;
    for(const auto& [contact, tasks] : counts)
        _SendPreparing(*task, contact, progress, tasks);
}

void MediaPrepareCore::_TaskEnd(MediaPrepareProgress* task)
{
    osn_media_prepare_task& record = task->GetTask();
    const std::vector<osn_contact> listed = Listed(record);
    // Closes the gaps left by dropped contacts: {7, -1, 9} with count 3 becomes {7, 9} with count
    // 2.
    for(uint32_t i = 0; i < listed.size(); i++)
        __atomic_store_n(&record.contacts[i], listed[i], __ATOMIC_RELAXED);
    __atomic_store_n(&record.count, uint32_t(listed.size()), __ATOMIC_RELAXED);
    std::vector<osn_contact> ended;
    {
        os::CriticalSection::Holder hold(_lock);
        for(osn_contact contact : listed)
        {
            auto found = _contacts.find(contact);
            // CancelAllTasks may have emptied the map after the list was read.
            if(found == _contacts.end())
                continue;
            ContactTasks* entry = found->second;
            entry->tasks.erase(std::remove(entry->tasks.begin(), entry->tasks.end(), task),
                               entry->tasks.end());
            // Gives back the claim made in _Acquire, so that a waiting task can win the entry on a
            // later pass.
            if(entry->owner == task)
            {
                entry->owner = nullptr;
                entry->owners.fetch_sub(1);
            }
            // The contact counts as prepared only when its last task ends; until then the others
            // keep the entry.
            if(entry->tasks.empty())
            {
                _contacts.erase(found);
                _Retire(entry);
                ended.push_back(contact);
            }
        }
    }
    for(osn_contact contact : ended)
        _SendPrepared(*task, contact);
}

// Neither waits for the tasks nor destroys them: each finds its record empty and _cancelled set,
// and its own _TaskEnd has nothing left to unregister. Claims need no release, since the entries
// go as a whole. No prepared events are sent.
void MediaPrepareCore::CancelAllTasks()
{
    os::CriticalSection::Holder hold(_lock);
    for(auto& [contact, entry] : _contacts)
    {
        for(MediaPrepareProgress* task : entry->tasks)
            task->DropAllEntities();
        _Retire(entry);
    }
    _contacts.clear();
}

void MediaPrepareCore::CancelTask(osn_contact contact, uint64_t handle)
{
    MediaPrepareProgress* cancelled = nullptr;
    {
        os::CriticalSection::Holder hold(_lock);
        auto found = _contacts.find(contact);
        if(found == _contacts.end())
            return;
        ContactTasks* entry = found->second;
        for(auto it = entry->tasks.begin(); it != entry->tasks.end(); ++it)
            if((*it)->GetHandle() == handle)
            {
                cancelled = *it;
                // The claim must be given back here, because _TaskEnd no longer visits a contact
                // that was dropped from the record.
                if(entry->owner == cancelled)
                {
                    entry->owner = nullptr;
                    entry->owners.fetch_sub(1);
                }
                entry->tasks.erase(it);
                break;
            }
    }
    // Its prepared event goes out after the lock.
    if(cancelled)
        (void)cancelled->DropContact(contact);
}

uint32_t MediaPrepareCore::GetTaskCount(osn_contact contact, int scenario) const
{
    os::CriticalSection::Holder hold(_lock);
    auto found = _contacts.find(contact);
    if(found == _contacts.end())
        return 0;
    // -1 stands for every scenario.
    if(scenario == -1)
        return uint32_t(found->second->tasks.size());
    return uint32_t(std::count_if(found->second->tasks.begin(), found->second->tasks.end(),
                                  [&](const MediaPrepareProgress* task)
                                  { return task->GetTask().scenario == osn_scenario(scenario); }));
}

// Reports only an owner: a contact whose tasks are not exclusive, or are still waiting, gives
// false and leaves out unchanged.
bool MediaPrepareCore::GetCurrentEntityMutexTask(osn_contact contact, osn_event_message_preparing& out) const
{
    os::CriticalSection::Holder hold(_lock);
    auto found = _contacts.find(contact);
    if(found == _contacts.end() || !found->second->owner)
        return false;
    const MediaPrepareProgress& task = *found->second->owner;
    out.task = task.GetHandle();
    out.progress = task.GetProgress();
    out.tasks = uint32_t(found->second->tasks.size());
    out.operation = task.GetOperation();
    // Points into the task's own string, so the name can be used only while that task lives.
    out.name = {uint32_t(task.GetName().size()), task.GetName().c_str()};
    out.target = {task.GetTask().scenario, contact, task.GetTask().message};
    return true;
}

bool MediaPrepareCore::IsEmpty() const
{
    os::CriticalSection::Holder hold(_lock);
    return _contacts.empty();
}
} // namespace osn
