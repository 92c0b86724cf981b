#pragma once
// osn::FileServed: one open served file, read by every tunnel fetching it. It remembers the
// tunnels bound to it and when it was last used, so an idle one can be swept.
//
// Threads: Read, BindTunnel and UnbindTunnel from the tunnel manager's threads at once; each
// serialises on the object's own lock.
// On failure: Read answers 0 when the file is not open or the offset lies past its end, and
// fewer bytes at the end of the file.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace osn
{
class FileServed final : public jxq::MLT_OutgoingFileReader
{
public:
    using Clock = std::function<int64_t()>; // wall-clock ms

    FileServed(const sec::DataBlock<32>& hash, uint64_t size, Clock clock);
    ~FileServed() override;
    FileServed(const FileServed&) = delete;
    FileServed& operator=(const FileServed&) = delete;

    bool Open(const std::string& path);
    const sec::DataBlock<32>& GetHash() const { return _hash; }
    uint64_t GetSize() const { return _size; }
    int64_t GetLastUse() const { return _last_use.load(); }
    os::CriticalSection& GetLock() { return _lock; }
    // Under the object's lock.
    const std::vector<jxq::MLT_TUNNEL_HANDLE>& _Tunnels() const { return _tunnels; }
    bool HasTunnels();

    FileServed* BindTunnel(jxq::MLT_TUNNEL_HANDLE tunnel);
    void UnbindTunnel(jxq::MLT_TUNNEL_HANDLE tunnel);
    uint32_t Read(uint64_t offset, uint32_t length, uint8_t* buffer) override;

private:
    int _fd = -1;
    std::atomic<int64_t> _last_use;
    const sec::DataBlock<32> _hash;
    const uint64_t _size;
    os::CriticalSection _lock;
    std::vector<jxq::MLT_TUNNEL_HANDLE> _tunnels;
    Clock _clock;
};
} // namespace osn
