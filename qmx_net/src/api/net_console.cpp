// The console extension "net": the state report, the network time, the uptime, the event table,
// the access points and inviting a peer.
#include "Nubo/core/os/tos_time.h"
#include "qmx_net/src/address_parse.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"
#include "qmx_net/src/node_access_points.h"

#include <limits>

#include <string>

namespace jxq
{
namespace
{
rt::String_Ref SubCommand(const os::CommandLine& cmd)
{
    rt::String_Ref word = cmd.GetTextCount() ? rt::String_Ref(cmd.GetText(0)) : rt::String_Ref();
    // "net.time" and "net.time.x" both give "time": the prefix is cut off, then everything from
    // the next dot on.
    rt::String_Ref rest = word.SubStr(4); // after "net."
    for(uint64_t i = 0; i < rest.GetLength(); i++)
        if(rest[i] == '.')
            return rest.SubStr(0, i);
    return rest;
}

// The parser refuses port 0, which deserves its own answer once the rest of the text is an
// endpoint: such a text is parsed with port 1 in its place.
bool HasZeroPort(const std::string& endpoint)
{
    size_t colon = endpoint.rfind(':');
    return colon != std::string::npos && colon + 1 < endpoint.size() &&
           endpoint.find_first_not_of('0', colon + 1) == std::string::npos;
}

std::string WithPortOne(const std::string& endpoint)
{
    return endpoint.substr(0, endpoint.rfind(':')) + ":1";
}

std::string DateTime(int64_t ms, bool local)
{
    rt::String text(rt::tos::Timestamp<>(ms, local));
    return std::string(text.Begin(), text.GetLength());
}
} // namespace

bool NetworkServiceCore::_OnExecuteCommand(const os::CommandLine& cmd, rt::String& out)
{
    // The lock is held until the command has finished. The report therefore goes through
    // _AppendNetStateReport, which leaves locking to its caller, while GetNetStateReport would
    // take the same lock a second time.
    os::ReadWriteMutex::Holder<false> modules(_module_lock);
    rt::String_Ref sub = SubCommand(cmd);
    if(sub == "report")
        _AppendNetStateReport(out);
    else if(sub == "time")
        return _NetTime(cmd, out);
    else if(sub == "uptime")
    {
        // A tick counts as 100 ms here, and adding 500 rounds to the nearest second: 126 ticks are
        // 12600 ms and print as 13, 124 ticks are 12400 ms and print as 12.
        uint64_t ms = uint64_t(GetTickCount()) * 100;
        out += rt::String_Ref(std::to_string((ms + 500) / 1000) + " (") +
               rt::String(rt::tos::TimeSpan<>(ms)) + ")";
    }
    else if(sub == "events")
        CoreEvents::Get().Jsonify(out);
    else if(sub == "ap")
        _NetAccessPoints(out);
    else if(sub == "invite")
        return _NetInvite(cmd, out);
    else
        return false;
    // False is kept for an unknown subcommand. Bad arguments are reported as text in the output
    // and still return true.
    return true;
}

// Without the network clock, "reset" and "genesis" only clear the descriptor's report word and
// "bootstrap" has nothing to switch.
bool NetworkServiceCore::_NetTime(const os::CommandLine& cmd, rt::String& out)
{
    // The options are tested in a fixed order and the first match wins, so "ts" hides "all", and
    // "all" hides "reset". Without any of them the plain date and time is printed, in local time
    // unless "gmt" is given.
    int64_t now = GetNetworkTime();
    bool local = !cmd.HasOption("gmt");
    if(cmd.HasOption("ts") || cmd.HasOption("timestamp"))
        out += rt::String_Ref(std::to_string(now));
    else if(cmd.HasOption("all"))
    {
        std::string text = DateTime(now, local) + " (" + std::to_string(now) + ")";
        if(_gnt)
        {
            text += " D/V=" + std::to_string(_gnt->GetOffset()) + "/" + std::to_string(_gnt->GetDeviation());
            // Casting is only looked at once the clock is stable. A stable clock that isn't
            // casting gets no suffix.
            if(!_gnt->IsStable())
                text += ", Resolving";
            else if(_gnt->IsCasting())
                text += ", Casting S=" + std::to_string(_gnt->GetStage());
        }
        out += rt::String_Ref(text);
    }
    else if(cmd.HasOption("reset") || cmd.HasOption("genesis"))
    {
        // When both options are given, "reset" wins.
        bool genesis = !cmd.HasOption("reset");
        if(_gnt)
            _gnt->Reset(genesis);
        _node_desc.SetNetworkTime(0);
        out += genesis ? "Network time is reset as genesis, and start casting"
                       : "Network time is reset, start resolving now";
    }
    else if(cmd.HasOption("b") || cmd.HasOption("bootstrap"))
    {
        // A clock that is already stable is left alone, and the command then succeeds with no
        // output.
        if(_gnt && !_gnt->IsStable())
        {
            _gnt->SetBootstrap();
            out += "Network time is in bootstrap mode, requires lesser samples to stablize";
        }
    }
    else
        out += rt::String_Ref(DateTime(now, local));
    return true;
}

// The access points of the first joined swarm, without a size limit.
void NetworkServiceCore::_NetAccessPoints(rt::String& out) const
{
    NodeAccessPoints points;
    GetNodeAccessPoints(points, std::numeric_limits<uint32_t>::max(), 1);
    auto counts = [](uint32_t v4, uint32_t v6) { return std::to_string(v4) + "/" + std::to_string(v6); };
    out += rt::String_Ref("Access Points PUB=" + counts(points.PublicCountV4(), points.PublicCountV6()) +
                          " LOC=" + counts(points.LocalCountV4(), points.LocalCountV6()) +
                          " BNC=" + counts(points.BouncerCountV4(), points.BouncerCountV6()) + "\n");
    points.ToString(out);
}

bool NetworkServiceCore::_NetInvite(const os::CommandLine& cmd, rt::String& out)
{
    // Text 0 is the command word itself, so the peer's endpoint is text 1.
    rt::String_Ref arg = cmd.GetTextCount() > 1 ? rt::String_Ref(cmd.GetText(1)) : rt::String_Ref();
    if(arg.IsEmpty())
    {
        out += "Invite peer missing IP address and port";
        return true;
    }
    NetworkAddress peer;
    std::string text(arg.Begin(), arg.GetLength());
    // The substituted port only lets the parser judge the rest of the text. "abc:0" is parsed as
    // "abc:1" and, if that fails, is reported with its original spelling. An endpoint that parses
    // is then refused for its zero port, so the made-up port 1 never reaches InvitePeer.
    bool zero_port = HasZeroPort(text);
    if(!TextToNetworkAddress(peer, rt::String_Ref(zero_port ? WithPortOne(text) : text)))
        out += rt::String_Ref("Invite peer failed to parse IP address '" + text + "'");
    else if(zero_port)
        out += "Invite peer should not have a zero port";
    else if(cmd.HasOption("lsm"))
    {
        // With "lsm" the invitation goes to the local swarm or nowhere: there is no fallback to
        // the DHT when the local swarm is off.
        if(_lsm)
            _lsm->InvitePeer(peer);
        else
            out += "Local swarm (LSM) is off";
    }
    else if(!_dht)
        out += "Distributed Hash table (DHT) is off";
    else
    {
        // Without the option the peer is invited into swarm 1. A false result from InvitePeer is
        // reported as a missing swarm, and a successful invitation prints nothing.
        uint32_t swarm = 1;
        cmd.GetOption("s|swarm", "1").ToNumber(swarm);
        if(!_dht->InvitePeer(swarm, peer, cmd.HasOption("c") || cmd.HasOption("conn")))
            out += rt::String_Ref("Swarm #" + std::to_string(swarm) + " is not found");
    }
    return true;
}
} // namespace jxq
