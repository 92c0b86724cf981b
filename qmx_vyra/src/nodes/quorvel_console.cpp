// The console words of "osn" (present only while the network core runs its local services).
#include "Nubo/core/os/command_line.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/culture.h"
#include "qmx_vyra/src/base/geo_ip.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <arpa/inet.h>
#include <string>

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
    if(CommandWord(cmd) != "location")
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
