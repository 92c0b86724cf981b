#pragma once
// simple::Http: the HTTPS client's facade. Every operation runs on the one process-wide manager
// that RTM answers (started on first use, and started again whenever it has no worker).
//
// Sync operations block until the request has ended and answer true only for status 200 without
// error, with the body in string mode (so bounded by body_limit). A time-out of 0 or more cancels
// the request when it has not ended by then (logging "Sync::Operate::Timeout!"); the request then
// ends with HttpError 0x5001 at its next step, and the operation still waits for that end. A
// negative time-out waits without limit. Async operations answer at once; their on_complete gets
// any status with error 0, and with on_data set the body arrives in slices instead.
//
// adjust, when set, is called once on the caller's thread with the prepared context before it
// runs: to change options, add header fields to request.message or set a range.
//
// A Sync request without on_status, on_data or body, to an endpoint the manager keeps a connection
// for, runs on the calling thread over that connection (HttpManager::execute_here): the same
// phases, time-outs, cancel and pooling, without waiting for the worker thread.
//
// Threads: callable from any thread but the manager's worker (a Sync call there would wait for
// itself). Callbacks run on the worker thread.
// On failure: Sync answers false (at once when the manager has no worker to take the request);
// Async's on_complete gets the error with status 0.
#include "simple/http/http_connection.h"
#include "simple/http/http_context.h"
#include "simple/http/http_manager.h"
#include "simple/http/multipart_body_item.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simple
{
class Http
{
public:
    using Adjust = std::function<void(std::shared_ptr<HttpContext>)>;

    static std::shared_ptr<HttpManager> RTM();
    // The name of the process-wide manager's worker thread. Like a storage library's pools it lives
    // until exit, so a program that lists its threads at stop can tell it from those it must end.
    static constexpr const char* PROCESS_WORKER_NAME = "https:process";

    struct Sync
    {
        static bool Get(const std::string& url, std::string& body, long long timeout_ms, Adjust adjust);
        static std::optional<std::string> Get(const std::string& url, long long timeout_ms, Adjust adjust);
        static bool Post(const std::string& url, const std::vector<MultipartBodyItem>& items,
                         std::string& body, long long timeout_ms, Adjust adjust);
        static bool Operate(std::shared_ptr<HttpContext> context, std::string& body, long long timeout_ms);
    };

    struct Async
    {
        static std::shared_ptr<HttpContext> Get(const std::string& url, const HttpContext::OnData& on_data,
                                                const HttpContext::OnComplete& on_complete,
                                                const Adjust& adjust);
        static std::shared_ptr<HttpContext> Post(const std::string& url,
                                                 const std::vector<MultipartBodyItem>& items,
                                                 const HttpContext::OnComplete& on_complete,
                                                 const Adjust& adjust);
        static std::shared_ptr<HttpConnection> Operate(std::shared_ptr<HttpContext> context);
    };
};
} // namespace simple
