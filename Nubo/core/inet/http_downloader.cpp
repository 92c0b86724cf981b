/*
 * Runs downloads on one worker thread that sleeps until Start raises a flag, copies the task and
 * makes requests until an outcome is settled. While a response arrives, the session hands its data
 * to _OnData, which writes the file and can break off the transfer. Callers and worker meet in
 * _state: _SetState wakes those waiting in Start, Stop or WaitForFinish. SetTask comes before
 * Start, since Start runs whatever task is stored.
 */
#include "Nubo/core/inet/http_downloader.h"

#include "Nubo/core/os/sleep.h"
#include "Nubo/core/os/timestamp.h"

namespace inet
{
HttpDownloader::HttpDownloader()
{
    _session.SetDataCallback(&_DataReceiver, this);
    // Created in the body, once every member exists, because the worker uses members declared
    // after _thread.
    _thread.Create([this] { _WorkerLoop(); });
}

HttpDownloader::~HttpDownloader()
{
    _thread.stop = true;
    Stop();
    {
        // The worker tests thread.stop while holding this lock, so a notification under it cannot
        // fall between that test and the sleep.
        std::lock_guard<std::mutex> hold(_lock);
        _wake.notify_all();
    }
    _thread.WaitForEnding();
    _file.Close();
}

void HttpDownloader::SetTask(const char* url, const char* path, const char* header, bool resume)
{
    if(!url || !path)
    {
        _SetState(STATE_IDLE);
        return;
    }
    // The worker works on its own copy, so a task set during a download takes effect at the next
    // Start.
    std::lock_guard<std::mutex> hold(_lock);
    _task.url = url;
    _task.path = path;
    _task.header = header ? rt::String_Ref(header) : rt::String_Ref();
    _task.resume = resume;
    _stop = false;
}

void HttpDownloader::SetProxy(const char* proxy)
{
    InetAddr address;
    if(proxy)
        address.SetAddress(proxy, 0);
    _session.SetProxy(address);
}

void HttpDownloader::Start(bool no_wait)
{
    _stop = false;
    {
        std::lock_guard<std::mutex> hold(_lock);
        // Set directly because _SetState would lock _lock again, and std::mutex is not recursive.
        // The state turns busy here, before the worker wakes, so a WaitForFinish right after
        // Start(true) does wait.
        _state = STATE_START_REQUESTED;
        _start = true;
        _wake.notify_all();
    }
    if(no_wait)
        return;
    std::unique_lock<std::mutex> hold(_lock);
    _state_changed.wait(hold, [this] { return _state != STATE_START_REQUESTED; });
}

void HttpDownloader::Stop(bool no_wait)
{
    // The flag goes up before the cancel, so a worker released from its wait finds it set and
    // begins no further attempt.
    _stop = true;
    _session.CancelResponseWaiting(); // a stalled server sends no data to stop at
    if(!no_wait)
        _WaitWhileBusy();
}

int HttpDownloader::WaitForFinish()
{
    _WaitWhileBusy();
    // STATE_FINISHED gives 4 and STATE_FILE_ERROR gives 100.
    return _state - 1;
}

void HttpDownloader::_WaitWhileBusy()
{
    std::unique_lock<std::mutex> hold(_lock);
    _state_changed.wait(hold, [this] { return !_IsBusy(_state); });
}

void HttpDownloader::_SetState(int state)
{
    std::lock_guard<std::mutex> hold(_lock);
    _state = state;
    _state_changed.notify_all();
}

uint64_t HttpDownloader::GetTotalSize() const
{
    // The range total comes first because a partial answer's content length covers only the part
    // sent: resuming a 1000-byte file at 400 gives a length of 600 but a total of 1000.
    if(_range_total != HttpResponseHeader::NO_RANGE)
        return _range_total;
    return _content_length > 0 ? uint64_t(_content_length.load()) : 0;
}

uint32_t HttpDownloader::GetProgress() const
{
    uint64_t total = GetTotalSize();
    // 512 bytes of 2048 give 250; an unknown total gives 0.
    return total ? uint32_t(_downloaded * 1000 / total) : 0;
}

float HttpDownloader::GetBandwidth()
{
    // The added 1 keeps the divisor above zero in the first tick. Once the transfer is over, the
    // last computed value is returned.
    if(IsDownloading())
        _bandwidth = float(double(_transferred) * 1000 / double(os::TickCount::Get() - _transfer_start + 1));
    return _bandwidth;
}

void HttpDownloader::_WorkerLoop()
{
    for(;;)
    {
        _Task task;
        {
            std::unique_lock<std::mutex> hold(_lock);
            _wake.wait(hold, [this] { return _start || _thread.stop; });
            if(_thread.stop)
                break;
            _start = false;
            task = _task;
        }
        _downloaded = _transferred = 0;
        _bandwidth = 0;
        _SetState(STATE_DOWNLOADING);
        _Download(task);
    }
    std::lock_guard<std::mutex> hold(_lock);
    // Releases callers still waiting on a request that will not be served now; outcomes from
    // STATE_FINISHED upward are kept.
    if(_state < STATE_FINISHED)
        _state = STATE_FAILED;
    _state_changed.notify_all();
}

void HttpDownloader::_Download(_Task& task)
{
    _path = task.path;
    uint64_t resume_at = 0;
    // An empty file leaves resume_at at 0 and so leads to a plain request. If the file cannot be
    // opened for resuming, the download starts from the beginning.
    if(task.resume && _file.Open(_path.Begin(), os::File::Normal_ReadWrite))
    {
        _file.SeekToEnd();
        resume_at = _file.GetLength();
    }
    if(!_file.IsOpen() && !_file.Open(_path.Begin(), os::File::Normal_Write))
        return _Finish(STATE_FILE_ERROR);
    _Attempts(task, resume_at);
}

// Each pass sends one request and either finishes or loops with a new url or with resume_at reset.
// A redirect keeps resume_at, so the ranged request is repeated at the new address. A restart
// happens at most once, since it needs a nonzero resume_at and clears it.
void HttpDownloader::_Attempts(_Task& task, uint64_t resume_at)
{
    rt::String url = task.url;
    const char* header = task.header.Begin();
    uint32_t header_len = uint32_t(task.header.GetLength());
    for(int redirects = 0;;)
    {
        if(_stop)
            return _Finish(STATE_FAILED);
        _resuming = resume_at > 0;
        _downloaded = resume_at;
        // Cleared so that GetTotalSize does not report the previous attempt's size while this one
        // waits for its header.
        _range_total = HttpResponseHeader::NO_RANGE;
        _content_length = -1;
        bool sent = resume_at ? _session.Request_GetPartial(url, int64_t(resume_at), -1, header, header_len)
                              : _session.SendRequest(url, HttpSession::HTTP_VERB_GET, header, header_len);
        if(!sent)
            return _Finish(STATE_REQUEST_ERROR);
        _transfer_start = os::TickCount::Get();
        bool complete = _session.WaitResponse();
        _NoteTotals();
        const HttpResponseHeader& answer = _session.GetResponseHeader();
        if(answer.IsSuccess())
        {
            int state = _state; // a failed write has set its own
            if(state == STATE_DOWNLOADING)
                state = complete ? STATE_FINISHED : STATE_FAILED;
            return _Finish(state);
        }
        // A complete 5000-byte file asks for bytes from 5000 on; a 416 that names a total of 5000
        // confirms nothing is left.
        if(answer.status == 416 && resume_at && answer.range_total == resume_at)
            return _Finish(STATE_FINISHED); // complete already
        // The count is tested before it is raised, so values 0 to 15 allow 16 redirects. One more
        // falls through to the failure cases below.
        if(answer.IsRedirect() && answer.location.NotEmpty() && redirects <= MAX_REDIRECTS)
        {
            rt::String next;
            if(!HttpSession::ResolveRelativeURL(next, answer.location, url))
                next = answer.location;
            // The new address is also the base for resolving the next relative location.
            url = next;
            redirects++;
            continue;
        }
        if(!resume_at)
            return _Finish(STATE_BAD_ANSWER);
        // A failed resume keeps what it has; only another total means the partial file is stale.
        if(answer.status != 416 || answer.range_total == HttpResponseHeader::NO_RANGE)
            return _Finish(STATE_FAILED);
        if(!_Restart())
            return _Finish(STATE_FILE_ERROR);
        resume_at = 0;
    }
}

// The file is closed before the state tells that the download has ended.
void HttpDownloader::_Finish(int state)
{
    _file.Close();
    _SetState(state);
}

void HttpDownloader::_NoteTotals()
{
    const HttpResponseHeader& h = _session.GetResponseHeader();
    _range_total = h.range_total;
    _content_length = h.content_length;
}

bool HttpDownloader::_Restart()
{
    _resuming = false;
    return _file.Open(_path.Begin(), os::File::Normal_Write);
}

int64_t HttpDownloader::_DataReceiver(const uint8_t* data, uint32_t length, uint64_t offset, bool final,
                                      void* self)
{
    return static_cast<HttpDownloader*>(self)->_OnData(data, length, offset, final);
}

// Returns the number of bytes taken, 0 to take none yet, or -1 to break off the transfer.
int64_t HttpDownloader::_OnData(const uint8_t* data, uint32_t length, uint64_t offset, bool final)
{
    if(_stop)
        return -1;
    // Refreshed here so that size and progress are known while the body is still arriving.
    _NoteTotals();
    if(!data)
        return 0;
    // The server ignored the range and sends the whole resource: start the file again.
    if(_resuming && offset == 0 && _file.GetCurrentPosition() != 0 && !_Restart())
        return -1;
    // A block of 100 KiB is left untaken unless it is the last one.
    if(length < WRITE_BLOCK && !final)
        return 0;
    _downloaded = offset + length;
    _transferred += length;
    os::Sleep(WRITE_PAUSE_MS);
    if(_file.Write(data, length) != length)
    {
        // Set before breaking off, so that _Attempts finds this state and does not replace it with
        // STATE_FAILED.
        _SetState(STATE_WRITE_ERROR);
        return -1;
    }
    return _stop ? -1 : int64_t(length);
}
} // namespace inet
