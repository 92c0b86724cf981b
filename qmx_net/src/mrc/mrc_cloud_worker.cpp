/*
 * Take asks the source while holding the lock, so concurrent first callers share one manager; a
 * null answer is not remembered and the next call asks again.
 */
#include "qmx_net/src/mrc/mrc_cloud_worker.h"

#include "simple/http/http.h"

namespace jxq
{
MrcCloudWorker::MrcCloudWorker() : _source([] { return simple::Http::RTM(); }) {}

std::shared_ptr<simple::HttpManager> MrcCloudWorker::Take()
{
    std::lock_guard<std::mutex> hold(_lock);
    if(!_http)
        _http = _source();
    return _http;
}

std::shared_ptr<simple::HttpManager> MrcCloudWorker::Taken() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _http;
}
} // namespace jxq
