/*
 * Keeps the entries in a list ordered by use, with a hash index from each key to its list node.
 * Every change has to touch both, or the index would point at a freed node. Stale entries are not
 * removed by a timer but when Get, Exist or Dump comes across them.
 */
#include "qmx_net/src/video_streaming/evss_kv_cache.h"

#include "Nubo/core/rt/json_escape.h"
#include "simple/json.h"

namespace jxq
{
EvssKVCache::EvssKVCache(NetworkClock& clock, uint64_t max_age, uint64_t capacity)
    : _clock(clock), _max_age(max_age), _capacity(capacity)
{
}

uint64_t EvssKVCache::_NowSeconds() const { return uint64_t(_clock.WallMs()) / 1000; }

bool EvssKVCache::_IsStale(const KeyValueData& entry) const
{
    // With a max_age of 60, an entry stamped 100 is live up to second 160 and stale from 161.
    return _max_age != 0 && _NowSeconds() - entry.ts > _max_age;
}

void EvssKVCache::_Remove(std::unordered_map<std::string, Entries::iterator>::iterator found)
{
    // The list node goes first, as its iterator is stored in the index element erased next.
    _entries.erase(found->second);
    _index.erase(found);
}

// The old entry of the same key is removed before the capacity check, so overwriting a key in a
// full cache pushes out no other entry.
void EvssKVCache::Set(const std::string& key, const std::string& value, uint64_t ts)
{
    auto found = _index.find(key);
    if(found != _index.end())
        _Remove(found);
    if(_capacity != 0 && _entries.size() >= _capacity)
    {
        // The key is read from the last node, so the index is cleaned before that node is
        // destroyed.
        _index.erase(_entries.back().key);
        _entries.pop_back();
    }
    if(ts == 0)
        ts = _NowSeconds();
    _entries.push_front(KeyValueData{key, value, ts});
    _index[key] = _entries.begin();
}

bool EvssKVCache::Get(const std::string& key, std::string& out, bool refresh)
{
    auto found = _index.find(key);
    if(found == _index.end())
        return false;
    if(_IsStale(*found->second))
    {
        _Remove(found);
        return false;
    }
    out = found->second->value;
    if(refresh)
        found->second->ts = _NowSeconds();
    // splice relinks the node without copying it, so the iterator held in _index stays valid.
    _entries.splice(_entries.begin(), _entries, found->second);
    return true;
}

bool EvssKVCache::Exist(const std::string& key)
{
    auto found = _index.find(key);
    if(found == _index.end())
        return false;
    if(!_IsStale(*found->second))
        return true;
    _Remove(found);
    return false;
}

void EvssKVCache::Dump(std::string& out)
{
    out.clear();
    uint64_t now = _NowSeconds();
    // Walks the index, so the lines come out in no particular order of use.
    for(auto it = _index.begin(); it != _index.end();)
    {
        const KeyValueData& entry = *it->second;
        // The comparison with now keeps the subtraction from wrapping; an entry stamped later than
        // now is written.
        if(_max_age == 0 || entry.ts > now || now - entry.ts <= _max_age)
        {
            out += EvssKVLine(entry);
            out += '\n';
            ++it;
        }
        else
        {
            _entries.erase(it->second);
            it = _index.erase(it);
        }
    }
}

std::string EvssKVLine(const EvssKVCache::KeyValueData& entry)
{
    // The key is the page's text, so it is escaped: a quote or a line break in it must neither
    // end the string nor the line.
    rt::JsonEscapeString key(rt::String_Ref(entry.key.data(), entry.key.size()), true);
    std::string line = "{\"ts\":" + std::to_string(entry.ts) + ",\"k\":";
    line.append(key.Begin(), key.GetLength());
    line += ",\"v\":";
    line += simple::json(entry.value).is_object() ? entry.value : std::string("{}");
    line += '}';
    return line;
}
} // namespace jxq
