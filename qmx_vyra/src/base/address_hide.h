#pragma once
// osn::AddressHide: the addresses the user chose to hide, in address (memcmp) order, as the private
// preferences document carries them: an array of 52-character Crockford Base32 texts.
//
// Threads: none of its own; the preferences lock every call.
// On failure: Merge answers -1 at an element that is not a text (what came before stays added).
#include "qmx_vyra/src/base/address_bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace osn
{
class AddressHide
{
public:
    bool Add(const AddressBytes& address) { return _hidden.insert(address).second; }
    bool Remove(const AddressBytes& address) { return _hidden.erase(address) > 0; }
    bool Find(const AddressBytes& address) const { return _hidden.count(address) > 0; }
    // Adds each element of 52 characters that decodes (either case), calling on_added for each one
    // new; others are skipped. The number added.
    int64_t Merge(const nlohmann::json& array, const std::function<void(const AddressBytes&)>& on_added = {});
    void SaveTo(nlohmann::json& array) const;
    // Every address but the all-zero and the all-0xFF one.
    std::vector<AddressBytes> ExportAddress() const;
    void Term() { _hidden.clear(); }
    bool IsEmpty() const { return _hidden.empty(); }

private:
    std::set<AddressBytes> _hidden;
};
} // namespace osn
