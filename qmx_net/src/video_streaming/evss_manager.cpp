/*
 * Holds what the video servers of the process share: the set of registered servers, the transfer
 * rates per network core and a key-value store kept in a file. OnTick drives it by updating the
 * rates, letting each server update its own and writing the store if it changed. _lock guards the
 * servers and rates, _store_lock the store, its path and the dirty flag. InitKVStore has to run
 * before anything is written, as it sets the path.
 */
#include "qmx_net/src/video_streaming/evss_manager.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "simple/logger.h"

namespace jxq
{
namespace
{
// The three bytes of a UTF-8 byte-order mark; the array also has a closing zero, so its length is
// given explicitly where it is used.
constexpr char BOM[] = "\xEF\xBB\xBF";
} // namespace

EvssManager& EvssManager::GetInstance()
{
    // Made before the manager and so destroyed after it, which the manager's destructor needs: its
    // last dump reads the clock.
    static SystemClock clock;
    static EvssManager manager(clock);
    return manager;
}

// The log channel is made here: the destructor logs its last write, and exit destroys statics in
// the reverse order of their making, so a channel made before the process's manager is complete
// outlives it.
EvssManager::EvssManager(NetworkClock& clock) : _clock(clock), _store(clock, STORE_MAX_AGE, STORE_CAPACITY)
{
    simple::EVSS_LOG::SingleInstance();
}

EvssManager::~EvssManager() { _DumpKvStore(); }

// The rates are kept per core, so servers on the same core share one entry; try_emplace leaves an
// existing one as it is.
void EvssManager::Register(EmbeddedVideoStreamingServer* server)
{
    os::CriticalSection::Holder hold(_lock);
    _servers.insert(server);
    _statistics.try_emplace(server->GetCore());
}

void EvssManager::Unregister(EmbeddedVideoStreamingServer* server)
{
    os::CriticalSection::Holder hold(_lock);
    _statistics.erase(server->GetCore());
    _servers.erase(server);
}

void EvssManager::OnTick()
{
    _UpdateStatistics();
    {
        // Held for the whole loop, so an Unregister on another thread waits until no server of the
        // set is in use here.
        os::CriticalSection::Holder hold(_lock);
        for(EmbeddedVideoStreamingServer* server : _servers)
            server->_UpdateStatistics();
    }
    _DumpKvStore();
}

// Leaves cdn and gdp unchanged when the server's core is not registered, so callers set them
// beforehand.
void EvssManager::GetStatistics(const EmbeddedVideoStreamingServer* server, uint64_t& cdn, uint64_t& gdp)
{
    os::CriticalSection::Holder hold(_lock);
    auto found = _statistics.find(server->GetCore());
    if(found == _statistics.end())
        return;
    cdn = found->second.cdn;
    gdp = found->second.gdp;
}

void EvssManager::GetStatistics(const EmbeddedVideoStreamingServer* server, uint64_t& rate)
{
    os::CriticalSection::Holder hold(_lock);
    auto found = _statistics.find(server->GetCore());
    if(found != _statistics.end())
        rate = found->second.last_active;
}

void EvssManager::_UpdateStatistics()
{
    uint64_t now = uint64_t(_clock.WallMs());
    // The first call only notes the time, as there is no interval yet to compute a rate over.
    if(_last_update == 0)
    {
        _last_update = now;
        return;
    }
    uint64_t elapsed = now - _last_update;
    // Returns without moving _last_update, so short ticks add up until a full second has passed.
    // This also keeps the seconds passed to _UpdateCore from being 0; 2700 ms are passed as 2.
    if(elapsed < 1000)
        return;
    {
        os::CriticalSection::Holder hold(_lock);
        for(auto& [core, rates] : _statistics)
            _UpdateCore(core, rates, elapsed / 1000);
    }
    _last_update = now;
}

// A missing core or one without gossip data still gets an update with 0 bytes, so the interval is
// counted for it too.
void EvssManager::_UpdateCore(NetworkServiceCore* core, EvssCoreRates& rates, uint64_t secs)
{
    GossipDataPropagation* gdp = core ? core->GetGossipData() : nullptr;
    uint64_t cloud = gdp ? gdp->TakeSlot2CloudBytes() : 0;
    uint64_t peers = gdp ? gdp->TakeSlot2PeerBytes() : 0;
    rates.Update(cloud, peers, secs);
}

// False means only that the directory is empty or not there. A file that cannot be loaded gives
// true, and the path set before the attempt lets a later dump create it.
bool EvssManager::InitKVStore(const std::string& directory)
{
    if(directory.empty() || !os::File::IsDirectory(directory.c_str()))
        return false;
    std::string path = directory + "/" + STORE_FILE;
    rt::String text;
    {
        os::CriticalSection::Holder hold(_store_lock);
        _file_path = path;
    }
    if(!os::File::LoadBinary(path.c_str(), text))
    {
        simple::EVSS_LOG::Info("no kv info, file path: {}", path);
        return true;
    }
    rt::String_Ref rest = text;
    // The mark has to go before the lines are split, or it would be part of the first line's JSON.
    if(rest.StartsWith(rt::String_Ref(BOM, 3)))
        rest = rest.SubStr(3);
    uint64_t now = uint64_t(_clock.WallMs()) / 1000;
    os::CriticalSection::Holder hold(_store_lock);
    rt::String_Ref line;
    // The lines go to _store directly and not through SetKVCache, so loading alone does not mark
    // the store as changed.
    while(rest.GetNextLine(line, true))
        _LoadLine(std::string(line.Begin(), line.GetLength()), now);
    simple::EVSS_LOG::Info("load kv success, size: {} file path: {}", _store.Size(), path);
    return true;
}

void EvssManager::_LoadLine(const std::string& line, uint64_t now_seconds)
{
    rt::JsonObject entry(rt::String_Ref(line.data(), line.size()));
    uint64_t ts = entry.GetValueAs<uint64_t>("ts", 0);
    // A ts of 0 must not reach Set, which would take it to mean now. The test against now_seconds
    // comes before the subtraction, which would wrap for a later stamp.
    if(ts == 0 || (ts <= now_seconds && now_seconds - ts > STORE_MAX_AGE))
        return;
    rt::String key;
    // The key was escaped when written and is unescaped here; the value is JSON itself and is kept
    // as raw text.
    rt::JsonObject::UnescapeStringValue(entry.GetValue("k"), key);
    rt::String_Ref value = entry.GetValue("v");
    if(key.IsEmpty() || value.IsEmpty())
        return;
    _store.Set(std::string(key.Begin(), key.GetLength()), std::string(value.Begin(), value.GetLength()), ts);
}

void EvssManager::SetKVCache(const std::string& key, const std::string& value, uint64_t ts)
{
    os::CriticalSection::Holder hold(_store_lock);
    _store.Set(key, value, ts);
    _dirty = true;
}

bool EvssManager::GetKVCache(const std::string& key, std::string& out, bool refresh)
{
    os::CriticalSection::Holder hold(_store_lock);
    bool found = _store.Get(key, out, refresh);
    // A refresh changes the time stamp, which is part of the file. A plain lookup changes only the
    // order of use, which the file does not record.
    if(found && refresh)
        _dirty = true;
    return found;
}

// Writes nothing until InitKVStore has set a path and something has changed. _dirty is cleared
// only after a successful save, so a failed write is tried again on the next tick.
void EvssManager::_DumpKvStore()
{
    os::CriticalSection::Holder hold(_store_lock);
    if(_file_path.empty() || !_dirty)
        return;
    std::string text;
    _store.Dump(text);
    // With no live entry left, the file on disk stays as it is.
    if(text.empty())
        return;
    if(!os::File::SaveText(_file_path.c_str(), rt::String_Ref(text.data(), text.size()), true))
    {
        simple::EVSS_LOG::Warn("Unable to write the kv storage file: {}", _file_path);
        return;
    }
    simple::EVSS_LOG::Info("_DumpKvStore: {}", _file_path);
    _dirty = false;
}
} // namespace jxq
