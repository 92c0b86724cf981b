// The gossip layer's reports: the workload as JSON, the state report and the console's "gdp".
#include "Nubo/core/os/command_line.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"

#include <string>

namespace jxq
{
void GossipDataPropagation::GetWorkload(rt::String& out) const
{
    const GdpWorkload w = GetWorkload();
    std::string json;
    // The first pair opens the brace and later ones begin with a comma, so at least one pair must
    // come before the closing brace. A count of 3 with 4096 bytes gives
    // {"GDP_TotalCount":3,"GDP_TotalBytes":4096.
    auto pair = [&](const char* name, const GdpWorkloadFigure& f)
    {
        json += std::string(json.empty() ? "{" : ",") + "\"GDP_" + name +
                "Count\":" + std::to_string(f.Count) + ",\"GDP_" + name +
                "Bytes\":" + std::to_string(f.Bytes);
    };
    pair("Total", w.Added);
    pair("Finished", w.Finished);
    pair("Working", w.Working);
    // The spelling is part of the JSON key, so changing it changes what readers of the workload
    // must look up.
    pair("Droped", w.Dropped);
    out += rt::String_Ref(json + "}");
}

bool GossipDataPropagation::GetStateReport(rt::String& out) const
{
    // A reference to the live counters, not a copy: packets arriving meanwhile can make the lines
    // belong to slightly different moments.
    const GdpCounters& c = _counters;
    std::string text = "*** Gossip Data Service  ***\r\n";
    auto line = [&](const char* label, uint64_t value) { text += label + std::to_string(value) + "\r\n"; };
    line("Recv Packet: ", c.received_packets);
    line("Recv Bytes : ", c.received_bytes);
    line("Sent Packet: ", c.sent_packets);
    line("Sent Bytes : ", c.sent_bytes);
    line("Broadcast Packet: ", c.broadcast_packets);
    line("Broadcast Bytes : ", c.broadcast_bytes);
    line("Invalid Packet: ", c.invalid_packets);
    line("Invalid Bytes : ", c.invalid_bytes);
    line("Task Finished : ", c.tasks_finished);
    line("Task Rejected : ", c.tasks_rejected);
    line("DataPage Bytes: ", _buffers.ReportState());
    out += rt::String_Ref(text);
    return true;
}

void GossipDataPropagation::EnableCommand()
{
    if(LocalApi* api = _core->GetLocalApi())
        api->GetCommandHandler().SetExtension("gdp", _core, &NetworkServiceCore::_OnExecuteGossipDataCommand);
}

bool GossipDataPropagation::_OnCommand(const os::CommandLine& cmd, rt::String& out)
{
    if(cmd.GetTextCount() == 0)
        return false;
    const std::string word(cmd.GetText(0).Begin(), cmd.GetText(0).GetLength());
    const size_t dot = word.find('.');
    // Takes what stands between the first and second dot: "gdp.trace.x" gives "trace". Without a
    // second dot the length wraps to a huge value, which substr cuts at the end of the word.
    const std::string part =
        dot == std::string::npos ? "" : word.substr(dot + 1, word.find('.', dot + 1) - dot - 1);
    if(part == "report")
        return GetStateReport(out);
    if(part == "workload")
        return GetWorkload(out), true;
    // An unknown or missing part becomes -1, which leaves the log level as it was and answers
    // false.
    const int level = part == "off" ? 0 : part == "log" || part == "on" ? 1 : part == "trace" ? 2 : -1;
    if(level < 0)
        return false;
    _log_level = level;
    return true;
}
} // namespace jxq
