#pragma once
// jxq::GdpData: a length and a pointer to bytes, as media loads hand them out (the receiver of a
// load result owns its bytes and frees them with rt::_details::Free8AL). jxq::GdpAsyncDataFetch:
// how a caller waits for bytes that come later: its callback is called once, with the bytes
// (valid during the call only) or with null when they do not come, with its cookie; the wait is
// the caller's time-out in ms, 0 for the default.
//
// Threads: values; a fetch's callback runs on whichever thread completes the load.
// On failure: nothing fails.
#include <cstdint>

namespace jxq
{
struct GdpData
{
    uint32_t Length = 0;
    uint8_t* Data = nullptr;
};

struct GdpAsyncDataFetch
{
    using Callback = void (*)(void* cookie, const GdpData* data);
    Callback OnData = nullptr;
    void* Cookie = nullptr;
    uint32_t WaitMs = 0;
};
} // namespace jxq
