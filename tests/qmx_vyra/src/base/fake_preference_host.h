/*
 * Saves replace a slot's bytes in one of two maps and both loads go through one lookup, so a
 * missing slot means no record while an empty string is still a record. The preferences document
 * is kept packed and the profile as plain JSON, which is why one is unpacked before parsing and
 * the other is not. Tests can write the maps directly, and such seeding leaves the save counters
 * and the last ttl as they were.
 */
#pragma once
// A preferences host for tests: records held in memory, a settable clock, and every write and
// discovery call counted.
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/preference_host.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace vyra_testing
{
class FakePreferenceHost final : public osn::PreferenceHost
{
public:
    int64_t now = 1000000;
    std::map<uint32_t, std::string> private_records, public_records;
    int private_saves = 0, public_saves = 0;
    std::vector<osn::AddressBytes> hidden_told, unhidden_told;

    int64_t GetNetworkTime() const override { return now; }
    bool LoadPrivateRecord(uint32_t slot, std::string& out) override
    {
        return Load(private_records, slot, out);
    }
    void SavePrivateRecord(uint32_t slot, int64_t, const void* data, uint32_t size, uint32_t ttl) override
    {
        private_saves++;
        last_ttl = ttl;
        private_records[slot].assign(static_cast<const char*>(data), size);
    }
    bool LoadPublicRecord(uint32_t slot, std::string& out) override
    {
        return Load(public_records, slot, out);
    }
    void SavePublicRecord(uint32_t slot, int64_t, const void* data, uint32_t size, uint32_t ttl) override
    {
        public_saves++;
        last_ttl = ttl;
        public_records[slot].assign(static_cast<const char*>(data), size);
    }
    void DiscoveryHide(const osn::AddressBytes& a) override { hidden_told.push_back(a); }
    void DiscoveryUnhide(const osn::AddressBytes& a) override { unhidden_told.push_back(a); }

    // The stored preferences document, unpacked and parsed (null when there is none).
    nlohmann::json StoredPreferences() const
    {
        auto found = private_records.find(PREFERENCES_SLOT);
        std::string text;
        if(found == private_records.end() ||
           !osn::lzma::decode_with_length(found->second.data(), found->second.size(), text))
            return nullptr;
        return nlohmann::json::parse(text);
    }
    // Packs a preferences document into private slot 2, as another device would store it.
    void StorePreferences(const std::string& text)
    {
        osn::lzma::encode_with_length(text.data(), text.size(), private_records[PREFERENCES_SLOT]);
    }
    // Throws when no profile was saved or its text is not valid JSON, unlike StoredPreferences,
    // which gives null for a missing record.
    nlohmann::json Profile() const { return nlohmann::json::parse(public_records.at(PROFILE_SLOT)); }

    // Shared by private and public saves, so it holds the ttl of whichever came last.
    uint32_t last_ttl = 0;

private:
    static bool Load(const std::map<uint32_t, std::string>& records, uint32_t slot, std::string& out)
    {
        auto found = records.find(slot);
        if(found == records.end())
            return false;
        out = found->second;
        return true;
    }
};

inline osn::AddressBytes Address(uint8_t fill, uint8_t first = 0)
{
    osn::AddressBytes a;
    a.fill(fill);
    // A first of 0 means no override: Address(7) is all sevens, Address(7, 9) is a nine and then
    // sevens.
    a[0] = first ? first : fill;
    return a;
}
} // namespace vyra_testing
