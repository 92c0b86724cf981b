#pragma once
// What the cloud client's tests run against: a clock whose sleeps end only when the test lets
// every worker take one pass, a host that records what the client hands to the relay, and a
// local HTTPS "msg_chunk" service (TlsFront on 127.0.0.1, trusted through TestPki) that records
// each multipart post, answers minute batches and fails or stalls on demand.
#include "qmx_net/src/gdp/gdp_cloud_svc_cfg.h"
#include "qmx_net/src/mrc/mrc_cloud_client.h"
#include "qmx_net/src/seam/network_clock.h"
#include "tests/qmx_net/src/mrc/https_request.h"
#include "tests/qmx_net/src/mrc/relay_swarm_nodes.h"
#include "tests/qmx_net/src/mrc/service_trust.h"
#include "tests/support/tls_front.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mrc_test
{
// Sleeps wait for Pass; the wall clock stands where the test sets it.
class PassClock : public jxq::NetworkClock
{
public:
    std::atomic<int64_t> wall{1'700'000'000'000};

    int64_t MonotonicMs() override { return wall.load(); }
    int64_t WallMs() override { return wall.load(); }
    bool Sleep(uint32_t, const std::atomic<bool>& stop) override
    {
        std::unique_lock<std::mutex> hold(_lock);
        const uint64_t mine = _generation;
        _asleep++;
        _changed.notify_all();
        _changed.wait(hold, [&] { return _generation != mine || stop.load(); });
        return !stop.load();
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _changed.notify_all();
    }
    // Waits until the workers sleep, lets each take one pass, and waits until they sleep again.
    void Pass(int workers = 2)
    {
        Release(workers);
        WaitAsleep(workers);
    }
    // Waits until the workers sleep and lets them go, without waiting for their pass to end.
    void Release(int workers = 2)
    {
        WaitAsleep(workers);
        std::lock_guard<std::mutex> hold(_lock);
        _generation++, _asleep = 0;
        _changed.notify_all();
    }
    void WaitAsleep(int workers)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _asleep >= workers; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    uint64_t _generation = 0;
    int _asleep = 0; // of this generation
};

class RecordingHost : public jxq::MrcCloudHost
{
public:
    jxq::CloudSvcCfg cfg;
    std::atomic<bool> bridge{false};
    std::atomic<int64_t> last_push{0};
    // Where fetched messages go besides the record; may be empty.
    std::function<void(const jxq::DhtAddress&, std::string_view)> forward;

    explicit RecordingHost(jxq::NetworkClock& clock) : cfg(clock) {}
    void PointAt(uint16_t port)
    {
        cfg.SetConfig(R"({"SvcHost":["127.0.0.1"],"Protocol":"https","SvcPort":)" + std::to_string(port) +
                          R"(,"HvPath":"/hv","KvPath":"/kv"})",
                      false);
    }
    std::string GetCloudRootUrl() override { return cfg.GenRootUrl(); }
    bool IsBridgeMode() override { return bridge; }
    int64_t GetLastMessageRecvTime() override { return last_push; }
    void OnMessageRecv(const jxq::DhtAddress& swarm, std::string_view message) override
    {
        _received.Enqueue(swarm, reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()));
        if(forward)
            forward(swarm, message);
    }
    // Every message handed to the relay, in order.
    std::vector<HostRecorder::Copy> Got() { return _received.Queued(); }

private:
    HostRecorder _received; // records (swarm, bytes) pairs
};

class FakeMsgChunkService
{
public:
    using Part = HttpsRequest::Part;
    enum class Mode
    {
        OK,
        FAIL,  // every request answered 500
        STALL, // posts wait until Unstall
    };

    FakeMsgChunkService()
        : _front(testing_support::TestPki::Get().good, [this](testing_support::TlsStream& s) { _Serve(s); })
    {
    }
    uint16_t Port() const { return _front.Port(); }
    void SetMode(Mode mode)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _mode = mode;
    }
    void SetBatch(int64_t minute, const std::string& json)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _batches[minute] = json;
    }
    std::vector<std::vector<Part>> Posts()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _posts;
    }
    std::vector<std::string> Gets()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _gets;
    }
    void WaitForStalledPost()
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _stalled > 0; });
    }
    void Unstall()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _mode = Mode::OK;
        _changed.notify_all();
    }
    // Increments with every answer written; tests order events on it.
    std::atomic<int>* sequence = nullptr;
    std::atomic<int> answered_at{0};

private:
    testing_support::TlsFront _front;
    std::mutex _lock;
    std::condition_variable _changed;
    Mode _mode = Mode::OK;
    int _stalled = 0;
    std::map<int64_t, std::string> _batches;
    std::vector<std::vector<Part>> _posts;
    std::vector<std::string> _gets;

    void _Answer(testing_support::TlsStream& s, int status, const std::string& body)
    {
        const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Server Error";
        answered_at = sequence ? ++*sequence : 0;
        s.Write("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    void _Serve(testing_support::TlsStream& s)
    {
        HttpsRequest request;
        if(!request.Read(s))
            return;
        const std::string& target = request.target;
        std::unique_lock<std::mutex> hold(_lock);
        if(request.Is("POST") && target == "/msg_chunk")
        {
            _posts.push_back(request.Parts());
            if(_mode == Mode::STALL)
            {
                _stalled++;
                _changed.notify_all();
                _changed.wait(hold, [&] { return _mode != Mode::STALL; });
            }
            const bool ok = _mode == Mode::OK;
            hold.unlock();
            return _Answer(s, ok ? 200 : 500, ok ? "{}" : "");
        }
        const std::string prefix = "/msg_chunk/batch/";
        if(request.Is("GET") && target.rfind(prefix, 0) == 0)
        {
            _gets.push_back(target.substr(prefix.size()));
            const auto batch = _batches.find(std::atoll(_gets.back().c_str()));
            const bool ok = _mode == Mode::OK && batch != _batches.end();
            const std::string answer = ok ? batch->second : "";
            hold.unlock();
            return _Answer(s, ok ? 200 : 404, answer);
        }
        hold.unlock();
        _Answer(s, 404, "");
    }
};
} // namespace mrc_test
