/*
 * Keeps blocked addresses with the time of their last change, where the sign of tm carries the
 * state: positive is blocked, negative is unblocked at that time. Unblocking keeps the record
 * instead of erasing it, and SaveTo writes it out with the rest. Merge can therefore weigh a
 * removal against a block by age, and an older copy of the list does not bring a removed block
 * back.
 */
#include "qmx_vyra/src/base/block_list.h"

#include "qmx_extern_libs/include/simple/json.h"

namespace osn
{
namespace
{
// |tm| in unsigned arithmetic: the magnitude of -2^63 does not fit a signed number.
uint64_t Magnitude(int64_t tm) { return tm < 0 ? uint64_t(0) - uint64_t(tm) : uint64_t(tm); }
} // namespace

namespace _details
{
nlohmann::json JsonFrom(const AddressBytes& address, int64_t tm, const AddressBytes* entry,
                        bool with_open_address, bool with_text_forms)
{
    nlohmann::json out = {{"address", AddressToBase64(address)}, {"tm", tm}};
    if(with_text_forms)
    {
        out["address_base16"] = AddressToBase16(address);
        out["address_base32"] = AddressToBase32(address);
    }
    // A zero entry is left out of the JSON, and Merge reads the missing key back as zeros.
    if(entry && !IsZeroAddress(*entry))
    {
        out["entry"] = AddressToBase64(*entry);
        if(with_open_address)
            out["open_address"] = AddressToBase32(address) + AddressToBase32(*entry);
    }
    return out;
}
} // namespace _details

// Answers true when the record was written. An address still blocked is rewritten, tm included,
// only when NeedUpdateEntry asks for it, while a removed one is blocked again. A null entry is
// stored as zeros.
bool BlockList::Add(const AddressBytes& address, int64_t tm, const AddressBytes* entry)
{
    auto found = _entries.find(address);
    if(found != _entries.end() && found->second.tm > 0 && !found->second.NeedUpdateEntry(entry))
        return false;
    _entries[address] = TmEntry{tm, entry ? *entry : AddressBytes{}};
    return true;
}

bool BlockList::Remove(const AddressBytes& address, int64_t now)
{
    auto found = _entries.find(address);
    if(found == _entries.end() || found->second.tm < 0)
        return false;
    // With now = 1700 the record becomes -1700. now must be positive, or the sign would not mark a
    // removal.
    found->second.tm = -now;
    return true;
}

bool BlockList::Find(const AddressBytes& address) const
{
    auto found = _entries.find(address);
    return found != _entries.end() && found->second.tm > 0;
}

bool BlockList::Get(const AddressBytes& address, TmEntry& out) const
{
    auto found = _entries.find(address);
    if(found == _entries.end())
        return false;
    out = found->second;
    return true;
}

bool BlockList::List(const AddressBytes& address, bool only_blocked, nlohmann::json& out) const
{
    // The all-zero address asks for the whole list, and that answers true even when the list is
    // empty.
    if(IsZeroAddress(address))
    {
        out = nlohmann::json::array();
        for(const auto& [blocked, e] : _entries)
            if(!only_blocked || e.tm >= 0)
                out.push_back(_details::JsonFrom(blocked, e.tm, &e.entry, true, true));
        return true;
    }
    auto found = _entries.find(address);
    if(found == _entries.end() || (only_blocked && found->second.tm < 0))
        return false;
    out = nlohmann::json::array(
        {_details::JsonFrom(address, found->second.tm, &found->second.entry, true, true)});
    return true;
}

void BlockList::SaveTo(nlohmann::json& profile) const
{
    nlohmann::json list = nlohmann::json::array();
    for(const auto& [blocked, e] : _entries)
        list.push_back(_details::JsonFrom(blocked, e.tm, &e.entry, false, false));
    profile["blocklist"] = std::move(list);
}

int64_t BlockList::Merge(const nlohmann::json& array)
{
    if(!array.is_array())
        return 0;
    int64_t taken = 0;
    for(const auto& element : array)
    {
        simple::json item;
        item = element;
        std::string text;
        int64_t tm = 0;
        AddressBytes address;
        if(!item.get_kv("address", text) || !item.get_kv("tm", tm) || !AddressFromBase64(text, address))
            continue;
        TmEntry incoming{tm, {}};
        if(item.get_kv("entry", text))
            AddressFromBase64(text, incoming.entry);
        auto found = _entries.find(address);
        // The later change wins whatever its sign: against a stored -500 an incoming 400 is
        // skipped, while 500 replaces it, because a tie goes to the incoming record.
        if(found != _entries.end() && Magnitude(found->second.tm) > Magnitude(tm))
            continue;
        _entries[address] = incoming;
        taken++;
    }
    return taken;
}
} // namespace osn
