/*
 * Runs a derived downloader's loop on its own thread and ends it by waking its waits before
 * joining.
 */
#include "qmx_net/src/video_streaming/evss_downloader.h"

#include "qmx_net/src/video_streaming/evss_server.h"

namespace jxq
{
Downloader::Downloader(StreamingDownloadStrategy& strategy) : _strategy(strategy) {}

bool Downloader::_StartThread()
{
    _thread.Create([this] { _ThreadDownload(); });
    return _thread.IsRunning();
}

bool Downloader::Term() { return _EndThread(nullptr); }

bool Downloader::_EndThread(const std::function<void()>& wake)
{
    // Must precede the wakes: a thread woken earlier could find the flag down and sleep again.
    _thread.stop = true;
    _strategy.GetServer().GetClock().Wake();
    if(wake)
        wake();
    return _thread.WaitForEnding();
}

bool Downloader::_Sleep(uint32_t ms) { return _strategy.GetServer().GetClock().Sleep(ms, _thread.stop); }
} // namespace jxq
