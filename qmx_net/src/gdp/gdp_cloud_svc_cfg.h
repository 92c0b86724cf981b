#pragma once
// jxq::CloudSvcCfg: where the cloud blob service is (protocol, a list of equivalent hosts with the
// one in use, port, and the path prefixes of hash-addressed and key-value blobs), read from a JSON
// configuration text, and the URLs built from it.
//
//     CloudSvcCfg cfg(clock);
//     cfg.SetConfig(R"({"SvcHost":["a.example","b.example"],"HvPath":"/hv","KvPath":"/kv"})", true);
//     cfg.GenStatUrl(); // "https://a.example:443/stat/v1" or the same on b.example
//
// Names that are not texts, and empty names, are no hosts. Hosts are only ever added: a later
// configuration appends the hosts not yet listed and keeps the host in use. The first choice of
// host is the wall clock in milliseconds modulo the number of hosts, which spreads starting nodes
// over them; LoopHost moves on when the host in use fails.
//
// Threads: no lock; one thread at a time (the cloud client's work thread once it runs).
// On failure: a rejected configuration changes nothing; with no host the builders use an empty
// host.
#include "qmx_net/src/gdp/gdp_base.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jxq
{
class NetworkClock;

class CloudSvcCfg
{
public:
    explicit CloudSvcCfg(NetworkClock& clock) : _clock(clock) {}

    // False when the text is rejected (nothing changes) or when no host could be chosen.
    bool SetConfig(std::string_view text, bool keep_hosts);
    // Step 0 keeps the host in use while it is listed (else picks one by the clock); a positive
    // step moves that many places on, wrapping. False with no hosts.
    bool LoopHost(uint16_t step);
    void Clear();

    std::string GenRootUrl() const;
    // Empty for slots without a path on the service (2 to 7).
    std::string GenBaseUrl(const GdpHint& hint) const;
    std::string GenStatUrl() const;

    std::vector<std::string> Hosts;
    std::string CurrentHost;
    std::string HvPath;
    std::string KvPath;
    std::string Protocol;
    int32_t SvcPort = -1;
    int32_t CurrentIndex = -1;

private:
    NetworkClock& _clock;

    std::string _Origin() const;
};

// The download address of an item: the specified URL when there is one, else the base of the
// hint's slot with "/key/<hex>/blob" for a non-zero key or "/hash/<hex>/blob"; a non-null
// bridge_sender (bridge mode) appends "?sender=SN." and that identifier, except to a specified URL.
std::string GenDownloadUrl(const CloudSvcCfg& cfg, const HashValue& hash, const GdpHint& hint,
                           const HashValue& key, const std::string* specified_url,
                           const std::string* bridge_sender);
// The specified URL when there is one, else the base of the hint's slot.
std::string GenUploadUrl(const CloudSvcCfg& cfg, const GdpHint& hint, const std::string* specified_url);
// The list of keys the service holds unconfirmed, under the key-value path.
std::string GenUnconfirmedUrl(const CloudSvcCfg& cfg);
} // namespace jxq
