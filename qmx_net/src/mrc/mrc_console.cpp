// The relay's console word "msg" and its workload reports.
#include "Nubo/core/os/command_line.h"
#include "Nubo/core/os/file.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_message_relay_cloud.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace jxq
{
namespace
{
constexpr char SWARM_LIST_FILE[] = "dags.txt";

// The command word: the first argument after its first ".", the whole argument without one.
rt::String_Ref Word(const os::CommandLine& command)
{
    if(!command.GetTextCount())
        return {};
    const rt::String_Ref first(command.GetText(0));
    // Only the first dot splits: "msg.reload" gives "reload", "msg.a.b" gives "a.b".
    for(uint64_t i = 0; i < first.GetLength(); i++)
        if(first[i] == '.')
            return first.SubStr(i + 1);
    return first;
}

// Reads an option as a base 10 number. strtoll stops at the first character that does not fit, so
// "12x" gives 12 and "x" gives 0; the fallback stands in only for an empty value.
int64_t Seconds(const os::CommandLine& command, const char* name, int64_t fallback)
{
    const rt::String_Ref value = command.GetOption(name);
    if(value.IsEmpty())
        return fallback;
    return std::strtoll(std::string(value.Begin(), value.GetLength()).c_str(), nullptr, 10);
}

// The extended swarms the file names, one address a line; false when it cannot be read.
bool ReadSwarmList(std::vector<DhtAddress>& out)
{
    rt::String text;
    if(!os::File::LoadText(SWARM_LIST_FILE, text))
        return false;
    const std::string all(text.Begin(), text.GetLength());
    size_t at = 0;
    // Running on at == size lets text that ends in a newline yield one last empty line; at then
    // becomes size + 1 and ends the loop. A last line without a newline is still read, since end
    // falls back to the size.
    while(at <= all.size())
    {
        size_t end = all.find('\n', at);
        if(end == std::string::npos)
            end = all.size();
        std::string line = all.substr(at, end - at);
        // Only trailing blanks go, among them the carriage return of a CRLF file.
        while(!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        DhtAddress swarm;
        // A line that does not parse as an address is skipped and the rest still count.
        if(swarm.FromString(rt::String_Ref(line.data(), line.size())))
            out.push_back(swarm);
        at = end + 1;
    }
    return true;
}
} // namespace

// True means the word is known, not that its work succeeded; false means no branch matched it.
bool MessageRelayCore::_OnCommand(const os::CommandLine& command, rt::String& out)
{
    const rt::String_Ref word = Word(command);
    if(word == "reload")
    {
        std::vector<DhtAddress> listed;
        // An unreadable file leaves the joined swarms as they are and prints nothing.
        if(!ReadSwarmList(listed))
            return true;
        // Leave runs over a dumped copy, not in the middle of a walk over _extended.
        std::vector<DhtAddress> held;
        _extended.Dump(held);
        for(const DhtAddress& swarm : held)
            if(std::find(listed.begin(), listed.end(), swarm) == listed.end())
                Leave(swarm);
        for(const DhtAddress& swarm : listed)
            Join(swarm);
    }
    // A reload falls through to here, so it prints the swarms that are held after the change.
    if(word == "list" || word == "reload")
    {
        std::vector<DhtAddress> held;
        _extended.Dump(held);
        out += "Layered Swarms:\n";
        for(const DhtAddress& swarm : held)
            out += rt::String_Ref("\t") + tos(swarm) + "\n";
        if(held.empty())
            out += "\n";
        out += rt::String_Ref("Default Swarm:\n\t") + tos(_main.GetAddress()) + "\n";
    }
    else if(word == "workload")
    {
        // The zero address asks GetWorkload for the array of all swarms, where null would pick a
        // single one.
        const DhtAddress all = {};
        GetWorkload(out, &all);
    }
    else if(word == "cloud_upload" || word == "cloud_download")
    {
        const int64_t from = Seconds(command, "from", 0);
        const int64_t to = Seconds(command, "to", MrcMessageRelayCloud::NOW);
        if(word == "cloud_upload")
            _main.CloudUpload(from, to);
        else
            _main.CloudDownload(from, to);
    }
    else if(word == "cbor_status")
    {
        const rt::String_Ref message = command.GetOption("message", "Not Found");
        MrcMessageRelaySwarm::CreateCborStatus(uint32_t(Seconds(command, "status_code", 404)),
                                               std::string(message.Begin(), message.GetLength()));
    }
    else
        return false;
    return true;
}

// Appends to text. Null or a nonzero address reports one swarm, and adds nothing when none is
// found; the zero address gives a JSON array.
void MessageRelayCore::GetWorkload(rt::String& text, const DhtAddress* swarm)
{
    const DhtAddress zero = {};
    if(!swarm || !(*swarm == zero))
    {
        if(SwarmRef s = _GetMrcSwarmRelay(swarm))
            s->GetWorkload(text);
        return;
    }
    auto entry = [&](const MrcMessageRelaySwarm& s)
    {
        text += rt::String_Ref("{\"dht_address\":\"") + tos(s.GetAddress()) + "\",\"workload\":";
        s.GetWorkload(text);
        text += "},";
    };
    text += "[";
    _extended.ForEach([&](const SwarmRef& s) { entry(*s); });
    entry(_main);
    // Each entry ends in a comma, and _main adds one even with no extended swarm, so the last
    // character is a comma to overwrite: "[{..},{..}," becomes "[{..},{..}]".
    text.Begin()[text.GetLength() - 1] = ']';
}
} // namespace jxq
