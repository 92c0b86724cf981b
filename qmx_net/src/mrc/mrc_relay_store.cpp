/*
 * Keeps a swarm's messages in two key-value stores and a memory pool, and tracks how they name
 * each other as parents. Put is the centre: it clones a message into the pool, writes both disk
 * entries and moves ids between the tips, missing, lost, referenced and unconfirmed sets. Get and
 * Search bring disk messages back into the pool through Put, PickParents and BuildStatus draw on
 * the tips, and the walks over the missing parents hand out ids to request. Age is judged against
 * the time given to SetNow, so that has to be current before Put, the walks or Shrink run.
 */
#include "qmx_net/src/mrc/mrc_relay_store.h"

#include "Nubo/core/rt/big_endian.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/seam/network_clock.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace jxq
{
namespace
{
constexpr uint32_t WAIT_STEP_MS = 100;
constexpr int64_t REQUEST_SPACING_MS = 5000;
constexpr uint64_t REQUESTS_MAX = 10;
constexpr int64_t STALE_POOL_MS = 600000, OUT_OF_SYNC_SPACING_MS = 10000;
constexpr size_t OUT_OF_SYNC_POOL = 16;

int64_t _TimeOf(const MrcMessage* message) { return message->GetEnvelope()->Time.GetMs(); }

itfc::KVStoreKey _IdKey(const uint64_t& id) { return itfc::KVStoreKey::Of(id); }

// Orders keys as byte strings: the shared length decides first, and on a tie the shorter key comes
// first. _SeekIndex relies on this being the order of the index.
bool _KeyLess(const itfc::KVStoreKey& a, const uint8_t* b, uint32_t b_size)
{
    int c = std::memcmp(a.Data, b, std::min(a.Size, b_size));
    return c < 0 || (c == 0 && a.Size < b_size);
}
} // namespace

// The time is stored big-endian so that comparing bytes compares times: 255 ends in 00 FF and 256
// in 01 00, so 255 sorts lower. This holds for times that are not negative. The id only separates
// messages of the same millisecond.
MrcTimeIndexKey::MrcTimeIndexKey(int64_t time_ms, uint64_t id)
{
    rt::BigEndianNumber<int64_t> time;
    time.Set(time_ms);
    std::memcpy(Bytes, time.Bytes(), 8);
    std::memcpy(Bytes + 8, &id, 8);
}

int64_t MrcTimeIndexKey::TimeOf(const itfc::KVStoreKey& key)
{
    // A key too short to hold a time reads as time 0, which keeps the copy below within the key's
    // bytes.
    if(key.Size < 8)
        return 0;
    rt::BigEndianNumber<int64_t> time;
    std::memcpy(&time, key.Data, 8);
    return time.Value();
}

uint64_t MrcTimeIndexKey::IdOf(const itfc::KVStoreKey& key)
{
    uint64_t id = 0;
    if(key.Size >= SIZE)
        std::memcpy(&id, key.Data + 8, 8);
    return id;
}

class MrcMessageRelayStore::SearchScope
{
public:
    explicit SearchScope(std::atomic<int64_t>& count) : _count(count) { _count++; }
    ~SearchScope() { _count--; }
    SearchScope(const SearchScope&) = delete;
    SearchScope& operator=(const SearchScope&) = delete;

private:
    std::atomic<int64_t>& _count;
};

MrcMessageRelayStore::MrcMessageRelayStore(NetworkClock& clock, RequestCallback request)
    : _clock(clock), _request(std::move(request))
{
}

MrcMessageRelayStore::~MrcMessageRelayStore()
{
    // Term waits until no search runs; only then may the pooled messages that a search hands to
    // its callback be freed.
    Term();
    _ReleasePool();
}

void MrcMessageRelayStore::_ReleasePool()
{
    os::CriticalSection::Holder hold(_lock);
    for(auto& [id, message] : _pool)
        MrcMessage::Free(message);
    _pool.clear();
    _pool_times.clear();
}

// The index is read into a local set before the lock is taken, and the new state is then put in
// place under it. A missing store also closes what was open before, through Term. The pool and the
// graph sets are left alone, so tips appear only as messages are Put.
bool MrcMessageRelayStore::Init(itfc::MrcMessageRelayStorage storage)
{
    KVStore packets(storage.Packets), index(storage.TimeIndex);
    if(packets.IsEmpty() || index.IsEmpty())
    {
        Term();
        return false;
    }
    uint64_t count = 0;
    ext::fast_set<uint64_t> on_disk;
    if(itfc::KVStoreIterator* it = index->First())
    {
        for(; it->IsValid(); it->Next())
        {
            count++;
            if(it->GetKey().Size == MrcTimeIndexKey::SIZE)
                on_disk.insert(MrcTimeIndexKey::IdOf(it->GetKey()));
        }
        it->Release();
    }
    os::CriticalSection::Holder hold(_lock);
    _packets = std::move(packets);
    _time_index = std::move(index);
    _on_disk.swap(on_disk);
    _disk_count = count;
    _stop = false;
    _initialized = true;
    return true;
}

// A search callback must not get here through StopSearch or Term: its own search stays counted, so
// the wait would not end.
void MrcMessageRelayStore::_WaitForSearches()
{
    static const std::atomic<bool> never{false};
    while(_searches.load() > 0)
        _clock.Sleep(WAIT_STEP_MS, never);
}

void MrcMessageRelayStore::StopSearch()
{
    // Raised without the lock, because a running search holds that for its whole run. The flag is
    // lowered again afterwards so that later searches can work.
    _stop = true;
    _WaitForSearches();
    _stop = false;
}

// The pool stays, so pointers from Put outlive this call.
void MrcMessageRelayStore::Term()
{
    StopSearch();
    os::CriticalSection::Holder hold(_lock);
    _initialized = false;
    _packets.Empty();
    _time_index.Empty();
    _on_disk.clear();
}

void MrcMessageRelayStore::SetNow(int64_t network_ms) { _now = network_ms; }

bool MrcMessageRelayStore::_Has(uint64_t id) const
{
    if(_pool.count(id))
        return true;
    if(_packets.IsEmpty())
        return false;
    // The set cannot hold the hash table's two reserved values: those ids are asked of the disk.
    if(id == ext::key_traits<uint64_t>::empty_key() || id == ext::key_traits<uint64_t>::deleted_key())
        return _packets->Has(_IdKey(id));
    return _on_disk.count(id) != 0;
}

// The expiry counts from the message's own time, not from its arrival: 3 days to live give time +
// 259200000. The id joins _on_disk so that _Has finds it without a read.
void MrcMessageRelayStore::_WriteToDisk(uint64_t id, const MrcMessage* message)
{
    const int64_t time = _TimeOf(message);
    const int64_t expiry = time + int64_t(message->DaysToLive) * DAY_MS;
    const MrcTimeIndexKey key(time, id);
    _packets->SetWith(_IdKey(id), itfc::KVStoreKey(message, message->GetSize()), *_time_index.GetStore(),
                      itfc::KVStoreKey(key.Bytes, key.SIZE), itfc::KVStoreKey::Of(expiry));
    _on_disk.insert(id);
}

// A message already held returns null before anything changes, so a duplicate neither rewrites the
// disk nor brings back a tip that was taken. The pointer returned is the pool's and lasts until
// Shrink or the destructor frees it.
const MrcMessage* MrcMessageRelayStore::Put(uint64_t id, const MrcMessage* message, PacketSource source)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized)
        return nullptr;
    const bool held = source == SOURCE_STORE || _Has(id); // a message read from the packet store is held
    if(held && source != SOURCE_STORE)
        return nullptr;
    const int64_t time = _TimeOf(message);
    auto pooled = _pool.find(id);
    if(pooled == _pool.end())
    {
        // Cloning comes before any set or store is touched, so running out of memory leaves the
        // graph as it was. _pool and _pool_times get their entries together, because Shrink and
        // GetPooled find pooled messages through the times.
        MrcMessage* copy = MrcMessage::Clone(message);
        if(!copy)
            return nullptr;
        pooled = _pool.emplace(id, copy).first;
        _pool_times.emplace(time, id);
    }
    if(!held)
        _disk_count++;
    if(source == SOURCE_SELF)
        _unconfirmed.insert(id);
    else if(source != SOURCE_STORE)
        _unconfirmed.erase(id);
    if(source != SOURCE_STORE)
        _WriteToDisk(id, message);

    // Two separate statements, because the id must leave both sets. An id that was lost, missing
    // or referenced counts as named by another message, so it does not become a tip.
    const bool was_lost = _lost.erase(id) > 0;
    const bool was_missing = _missing.erase(id) > 0;
    if(!was_lost && !was_missing && !_referenced.count(id))
        _tips.insert(id);

    // Parents are chased only for messages within the 48 hours that Shrink keeps; those of an
    // older message may rightly be gone.
    const bool recent = time >= _now.load() - KEEP_SPAN_MS;
    for(uint32_t i = 0; i < message->GetParentCount(); i++)
    {
        const uint64_t parent = message->GetParent(i);
        // PickParents gives the id 0 when there are no tips; it names no message.
        if(!parent)
            continue;
        // Being named confirms the parent and ends its time as a tip. _referenced remembers the id
        // in case the parent arrives after its child.
        _unconfirmed.erase(parent);
        _tips.erase(parent);
        _referenced.insert(parent);
        if(recent && !_Has(parent))
        {
            // A last request of 0 makes the parent due at the next walk that reaches it. For this
            // node's and peers' messages it is also asked for at once, and that request is not
            // counted.
            _missing[parent] = {time, 0, 0};
            if((source == SOURCE_SELF || source == SOURCE_PEER) && _request)
                _request(parent);
        }
    }
    return pooled->second;
}

// The pool answers first. With load, a disk message is cloned into the pool by Put, and the buffer
// is returned only if that fails. Without load the pointer leads into this thread's buffer, which
// the next disk read on the thread overwrites.
const MrcMessage* MrcMessageRelayStore::Get(uint64_t id, bool load)
{
    thread_local std::string buffer;
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized)
        return nullptr;
    auto pooled = _pool.find(id);
    if(pooled != _pool.end())
        return pooled->second;
    itfc::KVStoreKey value = _packets->Get(_IdKey(id), buffer);
    if(value.IsEmpty())
        return nullptr;
    const auto* message = reinterpret_cast<const MrcMessage*>(buffer.data());
    if(!message->IsValidSize(int(value.Size)) || !message->IsValidPow())
        return nullptr;
    if(load)
        if(const MrcMessage* copy = Put(id, message, SOURCE_STORE))
            return copy;
    return message;
}

itfc::KVStoreIterator* MrcMessageRelayStore::_SeekIndex(int64_t time) const
{
    // With id 0 this is the lowest key of its millisecond, so no message of that time is skipped.
    const MrcTimeIndexKey key(time, 0);
    itfc::KVStoreIterator* it = _time_index->Seek(itfc::KVStoreKey(key.Bytes, key.SIZE));
    if(it && it->IsValid() && !_KeyLess(it->GetKey(), key.Bytes, key.SIZE))
        return it;
    // A store whose Seek finds exact keys only: walk up to the place.
    if(it)
        it->Release();
    it = _time_index->First();
    while(it && it->IsValid() && _KeyLess(it->GetKey(), key.Bytes, key.SIZE))
        it->Next();
    return it;
}

void MrcMessageRelayStore::Search(int64_t from, int64_t to, const ext::fast_set<uint64_t>* points,
                                  const MessageCallback& found)
{
    // Declared before the lock, so a search is counted while it still waits for the lock and until
    // after it has released it. At a count of 0 no search holds the lock.
    SearchScope running(_searches);
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized)
        return;
    itfc::KVStoreIterator* it = _SeekIndex(from);
    if(!it)
        return;
    for(; !_stop && it->IsValid(); it->Next())
    {
        const itfc::KVStoreKey key = it->GetKey();
        if(MrcTimeIndexKey::TimeOf(key) > to)
            break;
        // Loading comes before the contact filter, which needs the envelope, so messages that do
        // not match enter the pool too.
        const MrcMessage* message = Get(MrcTimeIndexKey::IdOf(key), true);
        if(message && (!points || message->GetEnvelope()->MatchContactPoint(*points)))
            found(message);
    }
    it->Release();
}

void MrcMessageRelayStore::SearchHashDesc(int64_t from, int64_t to, int16_t maximum,
                                          std::vector<uint64_t>& ids, int64_t& newest, int64_t& oldest)
{
    ids.clear();
    newest = oldest = 0;
    SearchScope running(_searches);
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized)
        return;
    itfc::KVStoreIterator* it = _SeekIndex(from);
    // With entries at 100, 200 and 300, a start of 250 seeks to 300. A start of 400 finds nothing,
    // so the walk begins at the last entry, again 300.
    if(it && !it->IsValid())
    {
        it->Release();
        it = _time_index->Last();
    }
    if(!it)
        return;
    // A maximum of 500 gives 128 and one of -3 gives 1. The test comes before the cast, which
    // would turn a negative value into a huge one.
    const size_t limit = std::min<size_t>(HASH_LIST_MAX, maximum < 1 ? 1 : size_t(maximum));
    for(; !_stop && it->IsValid() && ids.size() < limit; it->Prev())
    {
        const itfc::KVStoreKey key = it->GetKey();
        const int64_t time = MrcTimeIndexKey::TimeOf(key);
        if(time < to)
            break;
        if(ids.empty())
            newest = time;
        oldest = time;
        ids.push_back(MrcTimeIndexKey::IdOf(key));
    }
    it->Release();
}

int64_t MrcMessageRelayStore::GetNewestTime() const
{
    os::CriticalSection::Holder hold(_lock);
    itfc::KVStoreIterator* it = _initialized ? _time_index->Last() : nullptr;
    if(!it)
        return 0;
    const int64_t newest = it->IsValid() ? MrcTimeIndexKey::TimeOf(it->GetKey()) : 0;
    it->Release();
    return newest;
}

void MrcMessageRelayStore::SearchMissing(const uint8_t* status, uint32_t length, const IdCallback& missing)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized || length < 2)
        return;
    // The count byte is capped by what the body holds: with length 20 and a count of 5, (20 - 2) /
    // 8 = 2 ids are read.
    const uint32_t count = std::min<uint32_t>(status[1], (length - 2) / 8);
    for(uint32_t i = 0; i < count; i++)
    {
        uint64_t id;
        std::memcpy(&id, status + 2 + 8 * i, 8);
        if(!_Has(id))
            missing(id);
    }
}

// Entries beyond the one that fills the limit are not looked at until a later walk. A parent
// handed out becomes due again when more than 5000 ms have passed.
template <typename DUE> void MrcMessageRelayStore::_WalkMissing(uint32_t limit, DUE&& due)
{
    const int64_t now = _now.load();
    uint32_t given = 0;
    for(auto it = _missing.begin(); it != _missing.end() && given < limit;)
    {
        Missing& m = it->second;
        // A parent is handed out at counts 0 to 10, so 11 times; the next walk that reaches it
        // finds 11 and moves it to _lost. It also goes there once its reference time is over 48
        // hours old.
        if(m.ReferenceTime < now - KEEP_SPAN_MS || m.Requests > REQUESTS_MAX)
        {
            _lost.insert(it->first);
            it = _missing.erase(it);
            continue;
        }
        if(m.LastRequest < now - REQUEST_SPACING_MS)
        {
            m.LastRequest = now;
            m.Requests++;
            given++;
            due(it->first);
        }
        ++it;
    }
}

void MrcMessageRelayStore::SearchMissing(const IdCallback& due)
{
    os::CriticalSection::Holder hold(_lock);
    if(_initialized)
        _WalkMissing(DUE_PER_CALL, due);
}

void MrcMessageRelayStore::SearchMissing(std::vector<uint64_t>& due)
{
    os::CriticalSection::Holder hold(_lock);
    if(_initialized)
        _WalkMissing(DUE_LIST_MAX, [&](uint64_t id) { due.push_back(id); });
}

// Only the pool is asked, so an own message that Shrink has freed is passed over, though its id
// stays in the set.
void MrcMessageRelayStore::SearchUnConfirmed(const MessageCallback& found)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized)
        return;
    // The callback may put messages, which changes the set.
    const std::vector<uint64_t> ids(_unconfirmed.begin(), _unconfirmed.end());
    for(uint64_t id : ids)
    {
        auto pooled = _pool.find(id);
        if(pooled != _pool.end())
            found(pooled->second);
    }
}

void MrcMessageRelayStore::InsertMissing(const uint64_t* ids, uint32_t count)
{
    os::CriticalSection::Holder hold(_lock);
    // An id already listed keeps its request count, whereas Put starts it afresh. The reference
    // time is now, so the 48 hours run from this call.
    for(uint32_t i = 0; i < count; i++)
        _missing.try_emplace(ids[i], Missing{_now.load(), 0, 0});
}

uint32_t MrcMessageRelayStore::PickParents(uint64_t parents[PARENTS_MAX], uint32_t limit)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized || limit == 0)
        return 0;
    if(_tips.empty())
    {
        parents[0] = 0;
        return 1;
    }
    const size_t tips = _tips.size();
    // With a limit of 4, 9 tips give 4 parents, 6 give 3, and a single tip gives 1 although 2 are
    // wanted.
    const uint32_t wanted = std::min<uint32_t>(limit, tips > 8 ? 4 : tips >= 5 ? 3 : 2);
    uint32_t n = 0;
    for(auto it = _tips.begin(); it != _tips.end() && n < wanted; n++)
    {
        parents[n] = *it;
        // Tips are used up as they are picked, so two messages made in a row do not share parents.
        // A caller that then drops its message has still taken them.
        it = _tips.erase(it);
    }
    return n;
}

// Writes the layout that SearchMissing reads from a peer's status; 127 tips make 2 + 8 * 127 =
// 1018 bytes. Unlike PickParents, it leaves the tips in place.
bool MrcMessageRelayStore::BuildStatus(std::vector<uint8_t>& status)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized)
        return false;
    const uint32_t n = std::min<uint32_t>(uint32_t(_tips.size()), STATUS_MAX);
    status.assign(2 + 8 * size_t(n), 0);
    status[1] = uint8_t(n);
    uint32_t i = 0;
    for(auto it = _tips.begin(); i < n; ++it, i++)
        std::memcpy(status.data() + 2 + 8 * i, &*it, 8);
    return true;
}

// With fewer than 16 pooled messages the answer is true on every call. Otherwise it is true only
// when the newest pooled message is over 10 minutes old, and then at most once in 10 seconds.
bool MrcMessageRelayStore::OutOfSync()
{
    os::CriticalSection::Holder hold(_lock);
    if(_pool_times.size() < OUT_OF_SYNC_POOL)
        return true;
    const int64_t now = _now.load();
    if(_pool_times.rbegin()->first >= now - STALE_POOL_MS)
        return false;
    if(_out_of_sync_said && now - _out_of_sync_at < OUT_OF_SYNC_SPACING_MS)
        return false;
    _out_of_sync_said = true;
    _out_of_sync_at = now;
    return true;
}

void MrcMessageRelayStore::Shrink()
{
    os::CriticalSection::Holder hold(_lock);
    if(!_initialized)
        return;
    const int64_t now = _now.load();
    // An open iterator may not stand on what it deletes: the doomed keys are taken first.
    std::vector<std::string> doomed;
    if(itfc::KVStoreIterator* it = _time_index->First())
    {
        for(; it->IsValid(); it->Next())
        {
            const itfc::KVStoreKey key = it->GetKey();
            // Keys are in time order, so the first entry within 48 hours ends the scan. An older
            // one goes only when its expiry has passed: 1 day to live still means 48 hours on
            // disk, 3 days mean 72. A value of the wrong size counts as expired.
            if(MrcTimeIndexKey::TimeOf(key) >= now - KEEP_SPAN_MS)
                break;
            const itfc::KVStoreKey value = it->GetValue();
            int64_t expiry = 0;
            if(value.Size == sizeof(expiry))
                std::memcpy(&expiry, value.Data, sizeof(expiry));
            if(value.Size != sizeof(expiry) || expiry <= now)
                doomed.emplace_back(key.View());
        }
        it->Release();
    }
    for(const std::string& key : doomed)
    {
        const uint64_t id = MrcTimeIndexKey::IdOf(itfc::KVStoreKey(key));
        _packets->Delete(_IdKey(id));
        _time_index->Delete(itfc::KVStoreKey(key));
        _on_disk.erase(id);
        // Once off the disk, the id may no longer be offered in a status or picked as a parent.
        _tips.erase(id);
        _disk_count--;
    }
    // The pool goes by age alone, whatever the days to live. Pointers handed out earlier for these
    // messages are dead after this, but Get can load a message again while its disk entry lasts.
    for(auto it = _pool_times.begin(); it != _pool_times.end() && it->first < now - POOL_SPAN_MS;)
    {
        auto pooled = _pool.find(it->second);
        if(pooled != _pool.end())
        {
            MrcMessage::Free(pooled->second);
            _pool.erase(pooled);
        }
        _lost.erase(it->second);
        _referenced.erase(it->second);
        it = _pool_times.erase(it);
    }
}

void MrcMessageRelayStore::GetPooled(const MessageCallback& found, int64_t from, int64_t to, uint16_t app,
                                     uint16_t action, uint16_t count)
{
    os::CriticalSection::Holder hold(_lock);
    uint32_t calls = 0;
    auto visit = [&](uint64_t id)
    {
        auto pooled = _pool.find(id);
        if(pooled == _pool.end())
            return;
        const MrcEnvelope* e = pooled->second->GetEnvelope();
        if((app && e->App != app) || (action && e->Action != action))
            return;
        // Only matches are counted, so count limits the calls to found, not the messages looked
        // at.
        calls++;
        found(pooled->second);
    };
    if(to < from)
    {
        // Starting one past from and stepping back includes from itself: with times 40, 60 and
        // 100, going from 100 down to 50 visits 100, then 60.
        auto it = _pool_times.upper_bound(from);
        while(it != _pool_times.begin() && calls < count)
        {
            --it;
            if(it->first < to)
                break;
            visit(it->second);
        }
        return;
    }
    for(auto it = _pool_times.lower_bound(from); it != _pool_times.end() && it->first <= to && calls < count;
        ++it)
        visit(it->second);
}

// The comparison is strict, so a caller can step back through the gaps by passing in the last
// result: with 100, 300 and 500, t = 400 gives 300 and t = 300 gives 100.
int64_t MrcMessageRelayStore::GetMissingTime(int64_t t)
{
    os::CriticalSection::Holder hold(_lock);
    int64_t latest = 0;
    bool any = false;
    for(const auto& [id, m] : _missing)
        if(m.ReferenceTime < t && (!any || m.ReferenceTime > latest))
            latest = m.ReferenceTime, any = true;
    return latest;
}

MrcWorkload MrcMessageRelayStore::GetWorkload() const
{
    os::CriticalSection::Holder hold(_lock);
    return {_disk_count.load(), _tips.size(), _missing.size()};
}

namespace
{
void _DumpLine(const rt::String_Ref& line) { JXQ_LOG(os::LOG_CONSOLE, line); }

template <typename SET> void _DumpIds(const char* title, const SET& ids)
{
    _DumpLine(title);
    std::vector<uint64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    for(uint64_t id : sorted)
    {
        const rt::String line = rt::String_Ref() + id;
        _DumpLine(line);
    }
}
} // namespace

// Erasing returns the next position, so the set can be pruned during the walk. A dump therefore
// changes the graph: a tip dropped here is no longer offered or picked.
void MrcMessageRelayStore::_DumpMessages(const char* title, std::unordered_set<uint64_t>& ids)
{
    _DumpLine(title);
    for(auto it = ids.begin(); it != ids.end();)
    {
        auto pooled = _pool.find(*it);
        if(pooled == _pool.end())
        {
            const rt::String line = rt::String_Ref("Removed:") + *it;
            _DumpLine(line);
            it = ids.erase(it);
            continue;
        }
        rt::String line;
        pooled->second->Dump(line, &pooled->first);
        _DumpLine(line);
        ++it;
    }
}

void MrcMessageRelayStore::Dump(const rt::String_Ref&, bool detailed)
{
    if(!detailed)
        return;
    os::CriticalSection::Holder hold(_lock);
    _DumpLine("[Exist]");
    for(const auto& [time, id] : _pool_times)
        if(auto pooled = _pool.find(id); pooled != _pool.end())
        {
            rt::String line;
            pooled->second->Dump(line, &id);
            const rt::String timed = rt::String_Ref() + time + " " + line;
            _DumpLine(timed);
        }
    std::vector<uint64_t> missing;
    for(const auto& entry : _missing)
        missing.push_back(entry.first);
    _DumpIds("[Missing]", missing);
    _DumpIds("[Lost]", _lost);
    _DumpMessages("[ChildlessSet]", _tips);
    _DumpMessages("[Unconfirmed]", _unconfirmed);
}

// Serves the sets and the _missing map alike, since both have count.
template <typename SET> bool MrcMessageRelayStore::_Holds(const SET& set, uint64_t id) const
{
    os::CriticalSection::Holder hold(_lock);
    return set.count(id) > 0;
}

bool MrcMessageRelayStore::IsTip(uint64_t id) const { return _Holds(_tips, id); }
bool MrcMessageRelayStore::IsMissing(uint64_t id) const { return _Holds(_missing, id); }
bool MrcMessageRelayStore::IsLost(uint64_t id) const { return _Holds(_lost, id); }
bool MrcMessageRelayStore::IsUnconfirmed(uint64_t id) const { return _Holds(_unconfirmed, id); }
} // namespace jxq
