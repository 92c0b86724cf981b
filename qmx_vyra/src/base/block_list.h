#pragma once
// osn::BlockList: blocked addresses with the time of blocking (tm > 0), of unblocking (tm < 0, the
// entry kept as a tombstone at -time) or none (tm 0: made from a hidden address), each with an
// optional second address that came with the block. It travels as the "blocklist" member of the
// user's public profile: an array of entries in address order, merged by time whatever the sign.
//
// Threads: none of its own; the preferences lock every call.
// On failure: Merge skips elements it cannot read; List answers false for an address it cannot
// list.
#include "qmx_vyra/src/base/address_bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>

namespace osn
{
struct TmEntry
{
    int64_t tm = 0;
    AddressBytes entry = {};

    bool IsZeroEntry() const { return IsZeroAddress(entry); }
    // A given, non-zero address other than the one held.
    bool NeedUpdateEntry(const AddressBytes* other) const
    {
        return other && !IsZeroAddress(*other) && *other != entry;
    }
};

class BlockList
{
public:
    // False, changing nothing, when the address is blocked (tm > 0) and the entry needs no update;
    // otherwise sets (tm, entry or zero).
    bool Add(const AddressBytes& address, int64_t tm, const AddressBytes* entry);
    // Unblocks at -now; false when absent or already unblocked.
    bool Remove(const AddressBytes& address, int64_t now);
    bool Find(const AddressBytes& address) const;
    bool Get(const AddressBytes& address, TmEntry& out) const;
    // With the zero address every entry (without those of tm < 0 when only_blocked), else the one
    // entry as an array; false, out untouched, when that entry is absent or not wanted.
    bool List(const AddressBytes& address, bool only_blocked, nlohmann::json& out) const;
    // profile["blocklist"] = every entry, without the text forms.
    void SaveTo(nlohmann::json& profile) const;
    // The number of entries taken; an entry whose |tm| is smaller than the one held is skipped.
    int64_t Merge(const nlohmann::json& array);
    void Term() { _entries.clear(); }

private:
    std::map<AddressBytes, TmEntry> _entries;
};

namespace _details
{
// One block-list entry: "address", "tm", "entry" when not zero, the text forms and the open address
// when asked for.
nlohmann::json JsonFrom(const AddressBytes& address, int64_t tm, const AddressBytes* entry,
                        bool with_open_address, bool with_text_forms);
} // namespace _details
} // namespace osn
