#pragma once
// jxq::MrcCloudUploader: posts each ended hour of the main swarm's messages to the cloud's "msg"
// path as one package (mrc_cloud_packet_assembler.h), with a "meta_data" part of its hash and
// range. A timer of 1000 ms on the HTTPS client's worker drives it: the first tick only notes the
// time; later ticks post the noted hour once it has ended, and post again what failed. A package
// goes at most 3 times and is then dropped.
//
//     auto up = std::make_shared<MrcCloudUploader>(side, std::make_shared<MrcCloudWorker>());
//     up->Start();
//     ...
//     up->CallAbort();
//
// Threads: everything but Start, IsStarted and CallAbort runs on the worker thread; CallAbort
// runs Abort there and waits (inline when already there). Requests hold a weak reference.
// On failure: refusals and failed posts are logged to MRCC_LOG; an hour whose post failed three
// times is not tried again.
#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"
#include "qmx_net/src/mrc/mrc_cloud_relay_side.h"
#include "qmx_net/src/mrc/mrc_cloud_worker.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>

namespace simple
{
class HttpManager;
class SteadyTimer;
} // namespace simple

namespace jxq
{
class MrcCloudUploader : public std::enable_shared_from_this<MrcCloudUploader>
{
public:
    static constexpr long long TICK_MS = 1000;
    static constexpr int RETRIES = 2;

    // Called on the worker after each post's completion was handled (for tests and reports).
    std::function<void(const std::string& name)> on_post_finish;

    // The worker is taken by Start.
    MrcCloudUploader(MrcCloudRelaySide& side, std::shared_ptr<MrcCloudWorker> worker)
        : _side(side), _worker(std::move(worker))
    {
    }

    void Start();
    bool IsStarted() const { return _started.load(); }
    void CallAbort();
    void Abort();
    void UpLoad(int64_t from, int64_t to);
    void _OnThreadSafeTimer();

    // Worker-thread views of the state.
    bool HasPackage(const std::string& name) const { return _packages.count(name) != 0; }
    size_t GetPackageCount() const { return _packages.size(); }
    size_t GetRetryEntryCount() const { return _retries.size(); }
    int64_t GetReferenceSecond() const { return _reference; }

private:
    MrcCloudRelaySide& _side;
    std::shared_ptr<MrcCloudWorker> _worker;
    std::atomic<bool> _aborted{false};
    std::atomic<bool> _started{false};
    std::shared_ptr<simple::SteadyTimer> _timer;
    int64_t _reference = 0;
    std::map<std::string, MrcCloudPacketAssembler> _packages;
    std::map<std::string, int> _retries;
    std::set<std::string> _in_flight;

    void _PostMrcPackets(const std::string& name);
    void _RetryPostMrcPackets();
    void _OnPostTaskFinish(const std::string& name, const std::string& url, const std::error_code& error,
                           int status);
};
} // namespace jxq
