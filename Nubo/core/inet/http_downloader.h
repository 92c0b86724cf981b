#pragma once
// inet::HttpDownloader: downloads one URL at a time into a local file on a worker thread of its
// own. It resumes a partial file with a ranged request, follows up to 16 redirects, and reports
// progress, size and bandwidth. Data reaches the file in blocks of at least 128 KiB (smaller only
// at the end), each after a 10 ms pause, which bounds the rate to 12.8 MB/s.
//
// Threads: the public operations run on the caller's thread and may be called from any thread;
// only the worker drives the session and writes the file.
// On failure: every outcome is the state (STATE_*). A resumed download keeps its partial file
// unless the server sent the whole resource or a 416 with another total.
#include "Nubo/core/inet/http_session.h"
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/thread.h"
#include "Nubo/core/rt/string.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace inet
{
class HttpDownloader
{
public:
    enum State : int
    {
        STATE_IDLE = 0,
        STATE_START_REQUESTED = 1,
        STATE_DOWNLOADING = 2,
        STATE_FAILED = 4,   // the response failed after its header, or the worker stopped
        STATE_FINISHED = 5, // complete, or the file was complete already
        STATE_FILE_ERROR = 101,
        STATE_REQUEST_ERROR = 102,
        STATE_BAD_ANSWER = 103, // neither a success nor a redirect, for a download from the start
        STATE_WRITE_ERROR = 104,
    };

    HttpDownloader();
    ~HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    // Without a URL or a path, only returns to STATE_IDLE. header: field lines, each ending in CRLF.
    void SetTask(const char* url, const char* path, const char* header = nullptr, bool resume = false);
    // An IPv4 "address:port", or null for none; set while the worker is idle.
    void SetProxy(const char* proxy);
    // Without no_wait, returns once the worker has taken the task.
    void Start(bool no_wait = false);
    // The transfer ends at once, also while it waits for a stalled server; without no_wait,
    // returns once the worker is done.
    void Stop(bool no_wait = false);
    // Waits while downloading; answers the state minus 1.
    int WaitForFinish();

    int GetState() const { return _state.load(); }
    bool IsDownloading() const { return _IsBusy(_state.load()); }
    uint64_t GetDownloadedSize() const { return _downloaded.load(); }
    // The range total when the answer has one, else its content length, else 0.
    uint64_t GetTotalSize() const;
    // Per mille of the total.
    uint32_t GetProgress() const;
    // Bytes per second of the current transfer.
    float GetBandwidth();

private:
    static constexpr uint32_t WRITE_BLOCK = 128 * 1024;
    static constexpr uint32_t WRITE_PAUSE_MS = 10;
    static constexpr int MAX_REDIRECTS = 15; // followed while the count is at most this

    struct _Task
    {
        rt::String url;
        rt::String path;
        rt::String header;
        bool resume = false;
    };

    HttpSession _session;
    os::Thread _thread;
    mutable std::mutex _lock; // guards the task and the start flag
    std::condition_variable _wake;
    std::condition_variable _state_changed;
    bool _start = false;
    _Task _task;
    os::File _file;
    rt::String _path; // the worker's copy of the task's path

    std::atomic<int> _state{STATE_IDLE};
    std::atomic<bool> _stop{false};
    std::atomic<uint64_t> _downloaded{0};
    std::atomic<uint64_t> _transferred{0};
    std::atomic<float> _bandwidth{0};
    std::atomic<int64_t> _transfer_start{0};
    std::atomic<uint64_t> _range_total{HttpResponseHeader::NO_RANGE};
    std::atomic<int64_t> _content_length{-1};
    bool _resuming = false;

    static bool _IsBusy(int state) { return state == STATE_START_REQUESTED || state == STATE_DOWNLOADING; }
    void _SetState(int state);
    void _Finish(int state);
    // Blocks while the state is busy.
    void _WaitWhileBusy();
    void _WorkerLoop();
    void _Download(_Task& task);
    // One attempt after another until the task is settled.
    void _Attempts(_Task& task, uint64_t resume_at);
    void _NoteTotals();
    bool _Restart();
    int64_t _OnData(const uint8_t* data, uint32_t length, uint64_t offset, bool final);
    static int64_t _DataReceiver(const uint8_t* data, uint32_t length, uint64_t offset, bool final,
                                 void* self);
};
} // namespace inet
