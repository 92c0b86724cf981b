/*
 * Turns ranges given in seconds into whole hours, then hands them to the downloader as one range
 * or to the uploader as one posted task per hour. Both sides share one worker object, made here or
 * passed in by the caller. Uploads are refused until the uploader has started, so Start(true) has
 * to come before UpLoad.
 */
#include "qmx_net/src/mrc/mrc_message_relay_cloud.h"

#include "simple/http/http.h"
#include "simple/logger.h"

#include <boost/asio/post.hpp>

#include <chrono>

namespace jxq
{
namespace
{
constexpr int64_t HOUR = 3600;

int64_t _Present(int64_t to)
{
    if(to != MrcMessageRelayCloud::NOW)
        return to;
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

MrcMessageRelayCloud::MrcMessageRelayCloud(MrcCloudRelaySide& side)
    : MrcMessageRelayCloud(side, std::make_shared<MrcCloudWorker>())
{
}

MrcMessageRelayCloud::MrcMessageRelayCloud(MrcCloudRelaySide& side, std::shared_ptr<MrcCloudWorker> worker)
    : _worker(std::move(worker)), _uploader(std::make_shared<MrcCloudUploader>(side, _worker)),
      _downloader(std::make_shared<MrcCloudDownloader>(side, _worker))
{
}

MrcMessageRelayCloud::~MrcMessageRelayCloud()
{
    _uploader->CallAbort();
    _downloader->CallAbort();
}

void MrcMessageRelayCloud::Start(bool start_uploader)
{
    if(start_uploader)
        _uploader->Start();
    _downloader->Start();
}

void MrcMessageRelayCloud::Load(int64_t from, int64_t to)
{
    if(to < from)
    {
        simple::MRCC_LOG::Warn("MrcMessageRelayCloud load cloud mrc fail, from_sec:{}, to_sec:{}", from, to);
        return;
    }
    to = _Present(to);
    const int64_t begin = from / HOUR * HOUR;
    // An end already on the hour stays, except when it equals begin: 3700 to 7300 loads 3600 to
    // 10800, and 7200 to 7200 loads 7200 to 10800 instead of an empty range.
    const int64_t end = to % HOUR == 0 && to != begin ? to : to / HOUR * HOUR + HOUR;
    simple::MRCC_LOG::Debug("MrcMessageRelayCloud load cloud mrc begin:{} end:{}", begin, end);
    _downloader->Load(begin, end);
}

void MrcMessageRelayCloud::UpLoad(int64_t from, int64_t to)
{
    if(to < from || !_uploader->IsStarted())
    {
        simple::MRCC_LOG::Warn(
            "MrcMessageRelayCloud upload cloud mrc fail, from_sec:{}, to_sec:{}, is_started:{}", from, to,
            _uploader->IsStarted());
        return;
    }
    to = _Present(to);
    const int64_t begin = from / HOUR * HOUR, end = to / HOUR * HOUR;
    simple::MRCC_LOG::Debug("MrcMessageRelayCloud upload cloud mrc begin:{} end:{}", begin, end);
    // For 3700 to 11000, begin is 3600 and end 10800, so hour 7200 is posted first, then 3600. The
    // task holds its own shared pointer, which keeps the uploader alive until it has run.
    for(int64_t hour = end - HOUR; hour >= begin; hour -= HOUR)
        boost::asio::post(_worker->Take()->io_context(),
                          [uploader = _uploader, hour] { uploader->UpLoad(hour, hour + HOUR); });
}
} // namespace jxq
