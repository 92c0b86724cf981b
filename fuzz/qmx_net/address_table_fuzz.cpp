// Both node list loaders on any file content: every entry loaded is a usable endpoint, loaded once,
// and saving what was loaded then loading it again gives it back.
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input_file.h"
#include "qmx_net/src/address_table_file.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The second file starts empty and receives both saves below, first the list and then the map,
    // so each load must follow its own save.
    fuzz_support::InputFile input(data, size), saved(nullptr, 0);
    if(!input.IsOpen() || !saved.IsOpen())
        return 0;
    std::vector<jxq::NetworkAddress> list;
    // Loading has to succeed for any content; lines that are no endpoint may only leave the list
    // shorter.
    fuzz::Check(jxq::_details::LoadNetworkAddressTable(input.path.c_str(), list, jxq::NADDRT_NULL));
    for(size_t i = 0; i < list.size(); i++)
    {
        fuzz::Check(list[i].IsIPv4() || list[i].IsIPv6());
        // Searches only the entries before i; reaching the end of that range means no earlier
        // duplicate.
        fuzz::Check(std::find(list.begin(), list.begin() + long(i), list[i]) == list.begin() + long(i));
    }
    fuzz::Check(jxq::_details::SaveNetworkAddressTable(saved.path.c_str(), list));
    std::vector<jxq::NetworkAddress> back;
    fuzz::Check(jxq::_details::LoadNetworkAddressTable(saved.path.c_str(), back, jxq::NADDRT_NULL) &&
                back == list);

    jxq::SwarmAddressTable map, limited;
    fuzz::Check(jxq::_details::LoadSwarmNetworkAddressTable(input.path.c_str(), map, 0));
    fuzz::Check(jxq::_details::LoadSwarmNetworkAddressTable(input.path.c_str(), limited, 3));
    // With a limit of 3, a map of 5 entries must give 3 and a map of 2 must give 2.
    fuzz::Check(limited.size() == std::min<size_t>(map.size(), 3));
    // A key must be a real endpoint, while its value may be empty.
    for(const auto& [key, value] : map)
        fuzz::Check((key.IsIPv4() || key.IsIPv6()) && (value.IsEmpty() || value.IsIPv4() || value.IsIPv6()));
    fuzz::Check(jxq::_details::SaveSwarmNetworkAddressTable(saved.path.c_str(), map));
    jxq::SwarmAddressTable map_back;
    fuzz::Check(jxq::_details::LoadSwarmNetworkAddressTable(saved.path.c_str(), map_back, 0));
    fuzz::Check(map_back.size() == map.size());
    // The has() test matters because an empty value is legal: a lost key read with the empty
    // fallback could otherwise compare equal.
    for(const auto& [key, value] : map)
        fuzz::Check(map_back.has(key) && map_back.get(key, {}) == value);
    return 0;
}
