/*
 * Turns the HTTP client's asynchronous request into a blocking call. The client's completion fills
 * a shared record and signals the condition variable, while the calling thread waits for that
 * signal, for Cancel or for the deadline. One mutex guards both the record and the cancel flag.
 */
#include "qmx_vyra/src/nodes/cancellable_fetch.h"

#include "simple/http/http.h"

#include <chrono>

namespace osn
{
// Owned jointly by Get and the completion callback; its fields are read and written under _lock.
struct CancellableFetch::Ending
{
    bool ended = false;
    bool ok = false;
    std::string body;
};

bool CancellableFetch::Get(const std::string& url, std::string& body, long long timeout_ms)
{
    auto ending = std::make_shared<Ending>();
    auto context =
        simple::HttpContext::create(url, nullptr, nullptr,
                                    [this, ending](simple::HttpContext*, const std::error_code& error,
                                                   int status, const std::string& text)
                                    {
                                        std::lock_guard<std::mutex> hold(_lock);
                                        ending->ok = status == 200 && error.value() == 0;
                                        if(ending->ok)
                                            ending->body = text;
                                        ending->ended = true;
                                        _changed.notify_all();
                                    });
    std::unique_lock<std::mutex> hold(_lock);
    // Tested under the lock before the request starts, so an earlier Cancel means nothing is sent.
    if(_cancelled)
        return false;
    std::shared_ptr<simple::HttpConnection> connection = simple::Http::Async::Operate(context);
    if(!connection)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    (void)_changed.wait_until(hold, deadline, [&] { return ending->ended || _cancelled; });
    if(!ending->ended)
        connection->cancel_request(context);
    // This second wait has no time limit: the callback uses this object's lock and condition
    // variable, so Get may not return before it has run.
    _changed.wait(hold, [&] { return ending->ended; });
    // An answer that arrives after Cancel is not used.
    const bool ok = ending->ok && !_cancelled;
    if(ok)
        body = std::move(ending->body);
    return ok;
}

void CancellableFetch::Cancel()
{
    std::lock_guard<std::mutex> hold(_lock);
    // The flag stays set until Reset, so later fetches are refused too.
    _cancelled = true;
    _changed.notify_all();
}

void CancellableFetch::Reset()
{
    std::lock_guard<std::mutex> hold(_lock);
    _cancelled = false;
}
} // namespace osn
