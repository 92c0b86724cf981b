// The console's "mlt" commands: "mlt.help" and "mlt.stat [tunnel id]".
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/mlt/mlt_tunnel_status.h"
#include "qmx_net/src/net_log.h"

#include <cstdio>
#include <string>

namespace jxq
{
namespace
{
void LogLine(const rt::String& line) { JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, line); }

// The part of the command's first word after its first dot, up to the next one.
std::string SubCommand(const os::CommandLine& command)
{
    if(command.GetTextCount() == 0)
        return {};
    std::string word(command.GetText(0).Begin(), command.GetText(0).GetLength());
    size_t dot = word.find('.');
    if(dot == std::string::npos)
        return {};
    // For "mlt.stat.x" the dots are at 3 and 8, so 8 - 3 - 1 = 4 characters give "stat". Without a
    // second dot the count becomes huge and substr stops at the word's end.
    return word.substr(dot + 1, word.find('.', dot + 1) - dot - 1);
}
} // namespace

bool MultiLinkTunnels::_OnExecuteCommand(const os::CommandLine& command, rt::String& output)
{
    // The output string stays empty, since the answers go to the console log.
    output = rt::String_Ref();
    std::string sub = SubCommand(command);
    if(sub == "help")
    {
        for(const char* usage :
            {".stat [tunnel id]", ".msg tunnel_id msg_length", ".file tunnel_id file_length",
             ".close tunnel_id", ".dump tunndel_id", ".dig [target_ip]"})
            LogLine(rt::String(usage));
        return true;
    }
    if(sub != "stat")
        return false;
    if(command.GetTextCount() < 2)
    {
        _PrintTunnelList();
        return true;
    }
    std::string argument(command.GetText(1).Begin(), command.GetText(1).GetLength());
    // An argument that is not a number, or names no tunnel, prints nothing, yet the command still
    // counts as handled.
    int handle = -1;
    if(std::sscanf(argument.c_str(), "%d", &handle) == 1)
        if(TunnelPtr tunnel = _FindTunnelFromHandle({handle}))
            tunnel->PrintStatus();
    return true;
}

void MultiLinkTunnels::_PrintTunnelList() const
{
    // The shared pointers in the snapshot keep the tunnels alive while they are printed, and the
    // count matches the lines below it.
    std::vector<TunnelPtr> tunnels = _Snapshot();
    LogLine(rt::String_Ref() + uint64_t(tunnels.size()) + " tunnels:");
    for(const TunnelPtr& tunnel : tunnels)
        LogLine(TunnelStatusHeadline(*tunnel));
}
} // namespace jxq
