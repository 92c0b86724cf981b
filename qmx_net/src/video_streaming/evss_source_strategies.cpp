/*
 * Makes the download strategy that a selection value asks for and hands it the seam it needs: the
 * speed test for several sources, or the torrent settings, passed through EvssRealDownloaders, for
 * BitTorrent.
 */
#include "qmx_net/src/video_streaming/evss_source_strategies.h"

#include "qmx_net/src/video_streaming/evss_bt_strategy.h"
#include "qmx_net/src/video_streaming/evss_multi_source_strategy.h"

namespace jxq
{
EvssSourceStrategies::EvssSourceStrategies(EvssSpeedTestSeam* speed_test, BTSessionSeam torrent)
    : _speed_test(speed_test), _torrent(std::move(torrent))
{
}

std::shared_ptr<StreamingDownloadStrategy> EvssSourceStrategies::Create(uint8_t selection,
                                                                        EmbeddedVideoStreamingServer& server,
                                                                        const std::string& quality)
{
    // Values are compared whole, not bit by bit: 0x19, which holds the bits of both selections,
    // gives null.
    if(selection == EVSS_MULTI_SOURCE)
        return std::make_shared<WFSMultiSourceStrategy>(server, quality, _speed_test);
    if(selection == EVSS_BIT_TORRENT)
        return std::make_shared<BTChunkStrategy>(server, quality, EvssRealDownloaders(_torrent));
    return nullptr;
}
} // namespace jxq
