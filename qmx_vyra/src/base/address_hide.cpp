/*
 * Reads and writes a set of hidden addresses as a JSON array of Base32 texts. Merge adds to what
 * is already held, and the set's ordering makes the output independent of the order of insertion.
 */
#include "qmx_vyra/src/base/address_hide.h"

#include <algorithm>

namespace osn
{
int64_t AddressHide::Merge(const nlohmann::json& array,
                           const std::function<void(const AddressBytes&)>& on_added)
{
    int64_t added = 0;
    for(const auto& element : array)
    {
        if(!element.is_string())
            return -1;
        AddressBytes address;
        // Add runs last, so an address already hidden, or repeated in the array, is neither
        // counted nor passed to on_added.
        if(!AddressFromBase32(element.get_ref<const std::string&>(), address) || !Add(address))
            continue;
        added++;
        if(on_added)
            on_added(address);
    }
    return added;
}

void AddressHide::SaveTo(nlohmann::json& array) const
{
    for(const AddressBytes& address : _hidden)
        array.push_back(AddressToBase32(address));
}

std::vector<AddressBytes> AddressHide::ExportAddress() const
{
    std::vector<AddressBytes> out;
    for(const AddressBytes& address : _hidden)
        if(!IsZeroAddress(address) &&
           !std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0xFF; }))
            out.push_back(address);
    return out;
}
} // namespace osn
