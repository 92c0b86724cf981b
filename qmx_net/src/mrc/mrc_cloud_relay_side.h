#pragma once
// jxq::MrcCloudRelaySide: what the relay's hourly cloud uploader and downloader ask of the main
// swarm: the service's "msg" URL, the store's clock and messages, and where downloaded packets
// and synchronised hours go (the stream sink).
//
// Threads: called on the HTTPS client's worker thread.
// On failure: an empty URL stops uploads and downloads with their warning.
#include "qmx_net/src/mrc/mrc_cloud_stream_reader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace jxq
{
class MrcCloudRelaySide : public MrcCloudStreamSink
{
public:
    using Found = std::function<void(const MrcMessage* message)>;

    // The service's root URL followed by "msg"; empty without a service.
    virtual std::string GetRepoUrl() = 0;
    // The store's network time, in whole seconds.
    virtual int64_t GetNowSeconds() = 0;
    // The stored messages from `from` to `to` (ms, both included), oldest first.
    virtual void Search(int64_t from_ms, int64_t to_ms, const Found& found) = 0;

protected:
    ~MrcCloudRelaySide() = default;
};
} // namespace jxq
