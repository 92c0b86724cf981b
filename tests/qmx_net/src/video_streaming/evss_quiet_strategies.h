#pragma once
// A strategy that fetches nothing and a factory that makes it for every selection: a server
// playing an episode under it only answers lookups of the episode's chunks.
#include "qmx_net/src/video_streaming/evss_strategy.h"

#include <memory>
#include <string>

namespace evss_test
{
struct QuietStrategy : jxq::StreamingDownloadStrategy
{
    using StreamingDownloadStrategy::StreamingDownloadStrategy;
    void StrategyStart() override {}
    void OnState(nlohmann::ordered_json&) override {}
};

struct QuietStrategies : jxq::EvssStrategyFactory
{
    std::shared_ptr<jxq::StreamingDownloadStrategy> Create(uint8_t, jxq::EmbeddedVideoStreamingServer& server,
                                                           const std::string& quality) override
    {
        return std::make_shared<QuietStrategy>(server, quality);
    }
};
} // namespace evss_test
