#pragma once
// The DHT's node list files. A plain endpoint list holds one endpoint per line; a swarm node list
// holds one entry per line: a key endpoint, then optionally "," and a second endpoint. Lines are
// written with CR LF and read with CR, LF or CR LF; entries are in the text form of jxq::tos
// and read with the strict parser (address_parse.h). Lines shorter than 7 characters, lines that
// do not parse, duplicates and empty keys are skipped without a word; lines are not trimmed.
//
// Threads: the functions touch only their arguments; the caller serialises a list, map or file.
// On failure: the loaders answer false when the file cannot be read, leaving the list or map as
// it was; the savers answer the file write's result. Addresses of other types than IPv4 and IPv6
// are left out of saved files.
#include "Nubo/core/ext/fast_map.h"
#include "qmx_net/src/net_address.h"

#include <vector>

namespace jxq
{
using SwarmAddressTable = ext::fast_map<NetworkAddress, NetworkAddress>;

namespace _details
{
bool LoadNetworkAddressTable(const char* path, std::vector<NetworkAddress>& list, NETADDR_TYPE family);
bool SaveNetworkAddressTable(const char* path, const std::vector<NetworkAddress>& list);
// Adds entries until the map holds max_entries (0: no limit).
bool LoadSwarmNetworkAddressTable(const char* path, SwarmAddressTable& map, uint32_t max_entries);
bool SaveSwarmNetworkAddressTable(const char* path, const SwarmAddressTable& map);
} // namespace _details
} // namespace jxq
