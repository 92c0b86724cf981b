#pragma once
// The pushes the relay's receive benchmarks feed in: 256 push packets of 500-byte envelopes, each
// with its own proof of work, found once per process before the first run (at the time the first
// caller gives).
#include "tests/qmx_net/src/mrc/relay_messages.h"

#include <cstdint>
#include <vector>

namespace mrc_bench
{
constexpr int PUSHES = 256;

inline const std::vector<std::vector<uint8_t>>& ProvenPushes(int64_t now)
{
    static std::vector<std::vector<uint8_t>> pushes = [now]
    {
        std::vector<std::vector<uint8_t>> out;
        for(int i = 0; i < PUSHES; i++)
        {
            // 78 bytes of header and credential, then one record of 2 + 16 x 26 + 4 data bytes.
            mrc_test::RelayMessage m =
                mrc_test::MakeMessage({now - 1000, {}, 2, uint64_t(i), 1, 2, true, 26, 12});
            std::vector<uint8_t> p = {0x79, 0x12};
            p.insert(p.end(), m.bytes.begin(), m.bytes.end());
            out.push_back(std::move(p));
        }
        return out;
    }();
    return pushes;
}
} // namespace mrc_bench
