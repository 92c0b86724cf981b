/*
 * Turns endpoint lists and swarm node maps into text files and back. Both loaders run through one
 * line reader that loads the whole file and hands each long enough line to a callback, which
 * parses, filters and adds it. The savers build the complete text in memory and write it in one
 * call. Entries already in the list or map stay and take part in the duplicate check.
 */
#include "qmx_net/src/address_table_file.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/character_set.h"
#include "qmx_net/src/address_parse.h"
#include "qmx_net/src/address_text.h"

#include <algorithm>

namespace jxq
{
namespace _details
{
namespace
{
// "[::2]:1" is just long enough. The length is that of the whole line, not of one endpoint.
constexpr uint64_t LINE_MIN = 7;

// Calls take(line) for every line of at least 7 characters until it answers false.
template <typename TAKE> bool ForEachLine(const char* path, TAKE&& take)
{
    // The lines are views into this local text, so a callback must copy what it keeps.
    rt::String text;
    if(!os::File::LoadText(path, text))
        return false;
    rt::String_Ref line;
    while(text.GetNextLine(line, true))
        if(line.GetLength() >= LINE_MIN && !take(line))
            break;
    // True means the file was read, even when the callback stopped early or no line was usable.
    return true;
}

void AppendEndpoint(rt::String& text, const NetworkAddress& a) { text += rt::String_Ref(tos(a)); }

// Other types would print as "[nullptr]" or as nothing, which the loaders could not read back.
bool IsSaved(const NetworkAddress& a) { return a.IsIPv4() || a.IsIPv6(); }
} // namespace

bool LoadNetworkAddressTable(const char* path, std::vector<NetworkAddress>& list, NETADDR_TYPE family)
{
    return ForEachLine(path,
                       [&](const rt::String_Ref& line)
                       {
                           // A fresh address for each line matters: the parser sets the type only
                           // on an empty one.
                           NetworkAddress a;
                           if(ParseIpString(line, a, family) && !a.IsEmpty() &&
                              std::find(list.begin(), list.end(), a) == list.end())
                               list.push_back(a);
                           return true;
                       });
}

bool SaveNetworkAddressTable(const char* path, const std::vector<NetworkAddress>& list)
{
    rt::String text;
    for(const NetworkAddress& a : list)
        if(IsSaved(a))
        {
            AppendEndpoint(text, a);
            text += "\r\n";
        }
    return os::File::SaveText(path, text);
}

bool LoadSwarmNetworkAddressTable(const char* path, SwarmAddressTable& map, uint32_t max_entries)
{
    static const rt::CharacterSet comma(",");
    return ForEachLine(path,
                       [&](const rt::String_Ref& line)
                       {
                           rt::String_Ref fields[2];
                           line.Split<false, '"', '\''>(fields, 2, comma);
                           NetworkAddress key, value;
                           // The first entry for a key wins, and one already in the map is not
                           // overwritten.
                           if(!ParseIpString(fields[0], key, NADDRT_NULL) || key.IsEmpty() || map.has(key))
                               return true;
                           // A missing or malformed second endpoint does not cost the entry: the
                           // key is kept with an empty value, and saving writes it without a
                           // comma.
                           if(!ParseIpString(fields[1], value, NADDRT_NULL))
                               value = NetworkAddress();
                           map[key] = value;
                           // Checked after adding: with a limit of 2 and an empty map, the second
                           // new key ends the reading.
                           return max_entries == 0 || map.size() < max_entries;
                       });
}

bool SaveSwarmNetworkAddressTable(const char* path, const SwarmAddressTable& map)
{
    rt::String text;
    for(const auto& [key, value] : map)
    {
        if(!IsSaved(key))
            continue;
        AppendEndpoint(text, key);
        if(IsSaved(value))
        {
            text += ",";
            AppendEndpoint(text, value);
        }
        text += "\r\n";
    }
    return os::File::SaveText(path, text);
}
} // namespace _details
} // namespace jxq
