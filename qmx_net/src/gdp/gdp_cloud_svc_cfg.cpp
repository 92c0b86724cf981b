/*
 * Holds the address of the cloud service and composes its URLs. SetConfig reads the required
 * members into locals, commits them once all are present, merges the hosts and lets LoopHost
 * settle the one in use. LoopHost sets CurrentIndex and CurrentHost together, and the builders
 * read CurrentHost at the time of the call, so a URL built before a change of host keeps the old
 * one.
 */
#include "qmx_net/src/gdp/gdp_cloud_svc_cfg.h"

#include "qmx_net/src/gdp/gdp_cloud_text.h"
#include "qmx_net/src/seam/network_clock.h"
#include "simple/json.h"

#include <algorithm>
#include <limits>

namespace jxq
{
namespace
{
// A port that is missing or does not fit 32 bits gives way to the protocol's default. The range is
// tested on the long, before the cast could cut it.
int32_t ReadPort(const simple::json& config, bool https)
{
    long port = 0;
    if(config.get_kv("SvcPort", port) && port >= std::numeric_limits<int32_t>::min() &&
       port <= std::numeric_limits<int32_t>::max())
        return int32_t(port);
    return https ? 443 : 80;
}
} // namespace

bool CloudSvcCfg::SetConfig(std::string_view text, bool keep_hosts)
{
    simple::json config;
    if(!config.parse(text) || !config.is_object())
        return false;
    std::string protocol = "https";
    config.get_kv("Protocol", protocol);
    if(protocol != "https")
        protocol = "http";
    simple::json hosts;
    std::string hv_path, kv_path;
    // The last check that can reject the text; the members are assigned below it, so a rejected
    // text leaves the earlier configuration whole.
    if(!config.get_kv("SvcHost", hosts) || !hosts.is_array() || hosts.empty() ||
       !config.get_kv("HvPath", hv_path) || !config.get_kv("KvPath", kv_path))
        return false;

    SvcPort = ReadPort(config, protocol == "https");
    Protocol = std::move(protocol);
    HvPath = std::move(hv_path);
    KvPath = std::move(kv_path);
    if(!keep_hosts)
        Hosts.clear();
    // With keep_hosts false and no usable name in the list, Hosts ends up empty and LoopHost makes
    // the result false, with the new paths and port already in place.
    for(const auto& host : hosts)
        if(host.is_string() && !host.get_ref<const std::string&>().empty() &&
           std::find(Hosts.begin(), Hosts.end(), host.get_ref<const std::string&>()) == Hosts.end())
            Hosts.push_back(host.get<std::string>());
    return LoopHost(0);
}

bool CloudSvcCfg::LoopHost(uint16_t step)
{
    if(Hosts.empty())
        return false;
    const int64_t count = int64_t(Hosts.size());
    // With three hosts, index 2 and step 2 give 4 % 3 = 1; from the unset index -1, step 1 gives
    // 0. The sum is made in 64 bits so it cannot overflow.
    if(step > 0)
        CurrentIndex = int32_t(((int64_t(CurrentIndex) + step) % count + count) % count);
    else
    {
        // Looked up by name, since SetConfig may have rebuilt the list and the old index may now
        // mean another host.
        auto listed = std::find(Hosts.begin(), Hosts.end(), CurrentHost);
        if(!CurrentHost.empty() && listed != Hosts.end())
            CurrentIndex = int32_t(listed - Hosts.begin());
        else
        {
            const int64_t now = _clock.WallMs();
            // With three hosts and a clock of 1000 the index is 1. Adding count before the second
            // modulo keeps it in range for a negative clock as well.
            CurrentIndex = int32_t((now % count + count) % count);
        }
    }
    CurrentHost = Hosts[size_t(CurrentIndex)];
    return true;
}

void CloudSvcCfg::Clear()
{
    Hosts.clear();
    CurrentHost.clear();
    HvPath.clear();
    KvPath.clear();
    Protocol.clear();
    SvcPort = -1;
    CurrentIndex = -1;
}

std::string CloudSvcCfg::_Origin() const
{
    return Protocol + "://" + CurrentHost + ":" + std::to_string(SvcPort);
}

std::string CloudSvcCfg::GenRootUrl() const { return _Origin() + "/"; }

std::string CloudSvcCfg::GenBaseUrl(const GdpHint& hint) const
{
    switch(hint.Slot())
    {
    case 0: return _Origin() + HvPath;
    case 1: return _Origin() + KvPath;
    default: return {};
    }
}

std::string CloudSvcCfg::GenStatUrl() const { return _Origin() + "/stat/v1"; }

std::string GenDownloadUrl(const CloudSvcCfg& cfg, const HashValue& hash, const GdpHint& hint,
                           const HashValue& key, const std::string* specified_url,
                           const std::string* bridge_sender)
{
    if(specified_url)
        return *specified_url;
    // A non-zero key wins over the hash when both are given.
    const bool by_key = !IsZero(key);
    std::string url =
        cfg.GenBaseUrl(hint) + (by_key ? "/key/" : "/hash/") + CloudHex(by_key ? key : hash) + "/blob";
    if(bridge_sender)
        url += "?sender=SN." + *bridge_sender;
    return url;
}

std::string GenUploadUrl(const CloudSvcCfg& cfg, const GdpHint& hint, const std::string* specified_url)
{
    return specified_url ? *specified_url : cfg.GenBaseUrl(hint);
}

std::string GenUnconfirmedUrl(const CloudSvcCfg& cfg) { return cfg.GenBaseUrl(GdpHint{1}) + "/unconfirmed"; }
} // namespace jxq
