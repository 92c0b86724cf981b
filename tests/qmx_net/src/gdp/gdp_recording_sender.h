#pragma once
// A jxq::GdpPullSender that keeps every pull a download task sends.
#include "qmx_net/src/gdp/gdp_download_task.h"

#include <vector>

namespace gdp_test
{
struct SentPull
{
    jxq::NetworkAddress to;
    uint32_t offset;
    uint16_t length;
    bool probe; // with the 4-byte time
};

class RecordingPullSender : public jxq::GdpPullSender
{
public:
    std::vector<SentPull> pulls;

    bool SendPull(const jxq::NetworkAddress& to, const jxq::GdpKey&, uint32_t offset, uint16_t length,
                  const uint8_t*, uint16_t payload_length) override
    {
        pulls.push_back({to, offset, length, payload_length == 4});
        return true;
    }
    std::vector<SentPull> Ranges() const
    {
        std::vector<SentPull> out;
        for(const SentPull& p : pulls)
            if(!p.probe)
                out.push_back(p);
        return out;
    }
};
} // namespace gdp_test
