#pragma once
// mlt_test::TunnelEvents: an event handler that writes down every event of its tunnel as a line,
// e.g. "connected", "link+ 10.0.0.2:5000", "link- 10.0.0.3:5000 via 10.0.0.9:5000",
// "disconnected peer", "attach 3", "detach 3".
//
// Threads: events come with the tunnel's lock held on the core's threads; the lines are guarded.
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace mlt_test
{
class TunnelEvents : public jxq::MLT_TunnelEventHandler
{
public:
    void OnConnected(jxq::MLT_TUNNEL_HANDLE) override { _Add("connected"); }
    void OnDisconnected(jxq::MLT_TUNNEL_HANDLE, bool closed_by_peer) override
    {
        _Add(closed_by_peer ? "disconnected peer" : "disconnected");
    }
    void OnLinkConnected(jxq::MLT_TUNNEL_HANDLE, const jxq::NetworkAddress& to,
                         const jxq::NetworkAddress* relay) override
    {
        _Add("link+ " + Path(to, relay));
    }
    void OnLinkDisconnected(jxq::MLT_TUNNEL_HANDLE, const jxq::NetworkAddress& to,
                            const jxq::NetworkAddress* relay) override
    {
        _Add("link- " + Path(to, relay));
    }
    // Serves every file request through file_reader; null refuses.
    jxq::MLT_OutgoingFileReader* OnFileRequest(jxq::MLT_TUNNEL_HANDLE, const FileHash&, uint64_t) override
    {
        return file_reader;
    }
    void OnAttach(jxq::MLT_TUNNEL_HANDLE h) override { _Add("attach " + std::to_string(h.handle)); }
    void OnDetach(jxq::MLT_TUNNEL_HANDLE h) override { _Add("detach " + std::to_string(h.handle)); }

    static std::string Path(const jxq::NetworkAddress& to, const jxq::NetworkAddress* relay)
    {
        std::string s = jxq::tos(to).Begin();
        if(relay)
            s += std::string(" via ") + jxq::tos(*relay).Begin();
        return s;
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _lines;
    }
    size_t Count(const std::string& line) const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return size_t(std::count(_lines.begin(), _lines.end(), line));
    }
    size_t CountPrefix(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return size_t(std::count_if(_lines.begin(), _lines.end(),
                                    [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _lines.clear();
    }

    jxq::MLT_OutgoingFileReader* file_reader = nullptr;

private:
    mutable std::mutex _lock;
    std::vector<std::string> _lines;
    void _Add(std::string line)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _lines.push_back(std::move(line));
    }
};
} // namespace mlt_test
