#pragma once
// jxq::EvssSourceStrategies: the strategies of the qualities the server does not serve from chunks
// alone: several HTTPS files (selection 0x08, WFSMultiSourceStrategy) and chunks with a torrent
// (0x11, BTChunkStrategy). The seams reach the strategies it makes: the speed test's client and
// time-out, and the torrent sessions' settings.
//
// Threads: Create may be called from any thread; the seams must outlive every strategy made.
// On failure: null for any other selection.
#include "qmx_net/src/video_streaming/evss_bt_download_info.h"
#include "qmx_net/src/video_streaming/evss_strategy.h"

namespace jxq
{
class EvssSpeedTestSeam;

class EvssSourceStrategies : public EvssStrategyFactory
{
public:
    explicit EvssSourceStrategies(EvssSpeedTestSeam* speed_test = nullptr, BTSessionSeam torrent = nullptr);

    std::shared_ptr<StreamingDownloadStrategy> Create(uint8_t selection, EmbeddedVideoStreamingServer& server,
                                                      const std::string& quality) override;

private:
    EvssSpeedTestSeam* const _speed_test;
    const BTSessionSeam _torrent;
};
} // namespace jxq
