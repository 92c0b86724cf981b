#pragma once
// jxq::Downloader: a chunk downloader with a thread of its own, which a download strategy runs
// beside its connections. The strategy gives it one chunk at a time (AssignChunk); the
// downloader reports the chunk it finished to the strategy, which answers the one to take next.
// A downloader starts idle (current chunk -1) and is ended with Term before it goes.
//
// Threads: the current chunk is read and written from any thread (an atomic); the derived
// downloader serialises its assignments. The thread's sleeps run on the server's clock, so Term
// ends them at once.
// On failure: Init answers false when the thread cannot start; the downloader then stays idle.
#include "Nubo/core/os/thread.h"
#include "qmx_net/src/mrc/hash_value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

namespace jxq
{
class StreamingDownloadStrategy;

// How downloaders name themselves in their reports to the strategy.
enum EvssDownloaderType : uint8_t
{
    EVSS_NFX_DOWNLOADER = 3,
    EVSS_BT_DOWNLOADER = 16,
};

class Downloader
{
public:
    explicit Downloader(StreamingDownloadStrategy& strategy);
    // Does not stop the thread: Term does.
    virtual ~Downloader() = default;
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Prepares the downloader and starts its thread.
    virtual bool Init() = 0;
    // Resumes after Stop.
    virtual void Start() = 0;
    // Pauses: the current chunk becomes -1.
    virtual void Stop() = 0;
    // Makes chunk_index the current chunk; previous_chunk receives the one it replaced.
    virtual bool AssignChunk(uint64_t chunk_index, int64_t& previous_chunk) = 0;
    virtual void CancelCurrentDownload() = 0;
    // Bits per second, kept at the last rate that was not 0.
    virtual uint64_t GetLastNonZeroDownloadRate() = 0;
    // As the strategy's GetChunkData.
    virtual int64_t GetChunkData(uint32_t chunk_index, const HashValue& k, uint64_t offset_in_chunk,
                                 uint64_t size, void* buffer) = 0;
    // Raises the thread's exit flag and waits for it without a time limit; true when it ended.
    virtual bool Term();
    virtual void OnState(nlohmann::ordered_json&) {}
    virtual uint64_t GetDownloadRate() { return 0; }
    virtual uint8_t GetDownloaderType() { return 0; }
    int64_t GetDownloadChunkIndex() const { return _current_chunk.load(); }
    bool IsIdle() const { return _current_chunk.load() == -1; }

protected:
    // The body of the downloader's thread; it returns once _Sleep answers false.
    virtual void _ThreadDownload() = 0;
    bool _StartThread();
    // Raises the exit flag, lets the thread see it (wake, when given, ends a wait of its own) and
    // waits for the thread without a time limit.
    bool _EndThread(const std::function<void()>& wake);
    // False as soon as Term has raised the exit flag.
    bool _Sleep(uint32_t ms);
    bool _Exiting() const { return _thread.stop.load(); }
    StreamingDownloadStrategy& _Strategy() { return _strategy; }

    std::atomic<int64_t> _current_chunk{-1};

private:
    StreamingDownloadStrategy& _strategy;
    os::Thread _thread;
};
} // namespace jxq
