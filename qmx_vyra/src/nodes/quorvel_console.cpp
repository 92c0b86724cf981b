// The console words of "osn" (present only while the network core runs its local services): the
// version and build texts, the diagnostic and workload reports, the devices' report and the place
// of an address.
#include "Nubo/core/os/command_line.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/culture.h"
#include "qmx_vyra/src/base/geo_ip.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <arpa/inet.h>
#include <functional>
#include <string>
#include <utility>

namespace osn
{
namespace
{
// The word after the first "." of the first argument, or the whole argument.
std::string CommandWord(const os::CommandLine& cmd)
{
    if(cmd.GetTextCount() == 0)
        return {};
    std::string first(cmd.GetText(0).Begin(), cmd.GetText(0).GetLength());
    size_t dot = first.find('.');
    return dot == std::string::npos ? first : first.substr(dot + 1);
}
} // namespace

bool QuorvelFullNode::_OnCommand(const os::CommandLine& cmd, rt::String& out)
{
    const std::string word = CommandWord(cmd);
    auto text = [&out](osn_cstr s) { out += rt::String_Ref(s.text, s.length); };
    const std::pair<const char*, std::function<void()>> answers[] = {
        {"version", [&] { text(osn_version()); }},
        {"info", [&] { text(osn_build_info()); }},
        {"report", [&] { GetCoreReport(out); }},
        {"core", [&] { GetStateReport(out); }},
        {"devices",
         [&]
         {
             if(NodeRoutineServices* routine = _routine.load())
                 routine->GetDevicesReport(out);
         }},
    };
    for(const auto& [name, answer] : answers)
        if(word == name)
        {
            answer();
            return true;
        }
    if(word != "location")
        return false;
    // The address given, in dotted form, else the node's own external one.
    uint32_t address = QuorvelCore::GetNetworkCore().GetExternalAddress().IP;
    if(cmd.GetTextCount() > 1 && cmd.GetText(1).NotEmpty())
    {
        in_addr given{};
        if(inet_pton(AF_INET, rt::String(cmd.GetText(1)).Begin(), &given) == 1)
            address = given.s_addr;
    }
    out += jxq::tos(address);
    out += rt::String_Ref(" ");
    out += GeographyGetGeoLocationName(GeographyLocationFromIPv4(address), 0);
    return true; // the console shows the answer only for a word that succeeded
}
} // namespace osn
