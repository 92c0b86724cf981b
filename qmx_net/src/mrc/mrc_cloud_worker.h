#pragma once
// jxq::MrcCloudWorker: the HTTPS client's manager for one cloud backup, taken on first use, so
// that a backup that never posts or fetches (a node that names no cloud host) does not start the
// process-wide worker. The uploader and the downloader of one backup share it.
//
//     auto worker = std::make_shared<MrcCloudWorker>();   // simple::Http::RTM() when first taken
//     worker->Take()->io_context();                        // starts it
//     if(auto http = worker->Taken()) ...                  // null until then
//
// Threads: any; one lock guards the first take.
// On failure: nothing fails here; the source's own failures stand.
#include <functional>
#include <memory>
#include <mutex>

namespace simple
{
class HttpManager;
} // namespace simple

namespace jxq
{
class MrcCloudWorker
{
public:
    using Source = std::function<std::shared_ptr<simple::HttpManager>()>;

    // The process-wide manager (simple::Http::RTM).
    MrcCloudWorker();
    explicit MrcCloudWorker(Source source) : _source(std::move(source)) {}

    // The manager, asked of the source on the first call.
    std::shared_ptr<simple::HttpManager> Take();
    // The manager when taken, else null.
    std::shared_ptr<simple::HttpManager> Taken() const;

private:
    Source _source;
    mutable std::mutex _lock;
    std::shared_ptr<simple::HttpManager> _http;
};
} // namespace jxq
