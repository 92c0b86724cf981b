#pragma once
// osn::CancellableFetch: blocking HTTPS GETs of the process's HTTPS client that another thread can
// cut short. A fetch ends with the body of a 200 answer, at its time-out, or at the request's next
// step after Cancel (within the client's phase time-outs): the waiting thread itself cancels the
// request it keeps and waits for the client to end it, so no callback outlives the fetch. An answer
// that arrives after Cancel is dropped.
//
// Threads: Get on one thread at a time; Cancel and Reset from any thread. Get must not run on the
// HTTPS client's worker thread.
// On failure: Get answers false for any status but 200, a network error, the time-out, and
// every call after Cancel (until Reset).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace osn
{
class CancellableFetch
{
public:
    bool Get(const std::string& url, std::string& body, long long timeout_ms);
    // Ends the running fetch and refuses later ones.
    void Cancel();
    // Allows fetches again.
    void Reset();

private:
    struct Ending; // shared with the request's completion
    std::mutex _lock;
    std::condition_variable _changed;
    bool _cancelled = false;
};
} // namespace osn
