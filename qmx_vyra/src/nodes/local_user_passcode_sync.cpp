// The members of osn::LocalUser that keep the user's passcodes in step across devices.
#include "qmx_vyra/src/nodes/local_user.h"

#include <map>

namespace osn
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Missing keys, a missing stored image and an unusable passcode section all give an empty table;
// the parser's result can be ignored because it clears the records before it refuses.
ViewsTable LocalUser::_LoadStoredPasscodes() const
{
    std::string image;
    ViewsTable records;
    if(HasKeys() && _host.LoadOwnContactImage(GetDataKey(DATA_KEY_PRIVATE_INFO), image))
        (void)ParsePasscodeSection(image.data(), image.size(), records);
    return records;
}

// Matches by hash, not by view, so a new hash for a known view is appended beside the old entry
// unless the caller erases that first, as SyncPasscodes does. Takes no lock itself.
void LocalUser::_Put(const LocalViewPasscode& record)
{
    auto at = _FindHash(record.hash);
    if(at == _views.end())
        _views.push_back(record);
    else
        *at = record;
}

int LocalUser::_SerializeViewsForContactDatabase(std::string& out) const
{
    // Keyed by view, so one record per view goes out, in ascending view order. A local entry
    // replaces a stored one only when strictly newer; at equal times the stored record stays.
    std::map<osn_view, LocalViewPasscode> newest;
    for(const LocalViewPasscode& record : _LoadStoredPasscodes())
        newest[record.view] = record;
    {
        Lock lock(_lock);
        for(const LocalViewPasscode& entry : _views)
        {
            auto at = newest.find(entry.view);
            if(at == newest.end() || at->second.time < entry.time)
                newest[entry.view] = entry;
        }
    }
    for(const auto& [view, record] : newest)
        out.append(reinterpret_cast<const char*>(&record), sizeof(record));
    return int(newest.size());
}

bool LocalUser::_MergeSocialViewsFromContactDatabase(const LocalViewPasscode* records, uint32_t count)
{
    if(count == 0)
        return false;
    Lock lock(_lock);
    bool out_of_sync = false, added = false;
    for(uint32_t i = 0; i < count; i++)
    {
        const LocalViewPasscode record = records[i];
        // A record without a view (-1 and below) names nothing a passcode could open.
        if(record.view < 0 || _FindHash(record.hash) != _views.end())
            continue;
        bool known = false;
        for(const LocalViewPasscode& entry : _views)
            if(entry.view == record.view)
            {
                known = true;
                // Reached only when the hashes differ. With a local time of 100, a record of 100
                // or 101 reports out of sync and one of 99 does not; the local entry stays as it
                // is either way.
                out_of_sync = out_of_sync || entry.time <= record.time;
            }
        if(!known)
        {
            _views.push_back(record);
            added = true;
        }
    }
    if(added)
        (void)_WriteViews();
    return out_of_sync;
}

bool LocalUser::IsPasscodeOutOfSync()
{
    ViewsTable stored = _LoadStoredPasscodes();
    Lock lock(_lock);
    for(const LocalViewPasscode& record : stored)
    {
        auto at = _FindView(record.view);
        if(at == _views.end() || at->time < record.time)
            return true;
    }
    return false;
}

void LocalUser::SyncPasscodes()
{
    ViewsTable stored = _LoadStoredPasscodes();
    Lock lock(_lock);
    for(const LocalViewPasscode& record : stored)
    {
        if(record.view < 0)
            continue;
        auto at = _FindView(record.view);
        // Equal times keep the local entry, matching IsPasscodeOutOfSync, which reports only a
        // strictly newer record.
        if(at != _views.end() && at->time >= record.time)
            continue;
        // _Put looks up by hash, so without this erase the old passcode would stay as a second
        // entry for the view.
        if(at != _views.end())
            _views.erase(at);
        _Put(record);
    }
}
} // namespace osn
