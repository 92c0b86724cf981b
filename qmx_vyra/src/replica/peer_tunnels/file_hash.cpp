// PeerTunnelsCore::ComputeFileHash: SHA-256 of a file before it is offered, with a process-wide
// cache keyed by the SHA-256 of the path and checked against the file's modification time.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_vyra/src/base/fd_io.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace osn
{
namespace
{
constexpr uint64_t HASH_CHUNK = 65536;

struct HashCached
{
    FileHash hash;
    int64_t modified = 0;
};

// Never pruned: one entry per path hashed in this process.
std::mutex g_HashingCacheCS;
std::map<FileHash, HashCached> g_HashingCache;

class OpenFile
{
public:
    explicit OpenFile(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile()
    {
        if(fd >= 0)
            ::close(fd);
    }
    const int fd;
};
} // namespace

bool PeerTunnelsCore::ComputeFileHash(const char* path, FileHash& out, FileHashProgress* progress)
{
    OpenFile file(path);
    struct stat st;
    if(file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return false;
    const int64_t modified = st.st_mtim.tv_sec;
    FileHash key;
    (void)ext::ipp::Sha256(path, std::strlen(path), key.Bytes);
    if(modified)
    {
        std::lock_guard<std::mutex> hold(g_HashingCacheCS);
        auto found = g_HashingCache.find(key);
        if(found != g_HashingCache.end() && found->second.modified == modified)
        {
            out = found->second.hash;
            return true;
        }
    }
    const uint64_t size = uint64_t(st.st_size);
    std::vector<uint8_t> buffer(std::min(size, HASH_CHUNK));
    ext::ipp::Sha256Stream sha;
    for(uint64_t done = 0; done < size;)
    {
        const uint64_t chunk = std::min(size - done, HASH_CHUNK);
        if(!ReadAllBytes(file.fd, buffer.data(), chunk))
            return false;
        sha.Update(buffer.data(), chunk);
        const auto thousandths = uint32_t(done * 1000 / size);
        done += chunk;
        if(progress && !progress->Report(thousandths))
            return false;
    }
    FileHash hash;
    if(!sha.Finalize(hash.Bytes))
        return false;
    out = hash;
    std::lock_guard<std::mutex> hold(g_HashingCacheCS);
    g_HashingCache[key] = {hash, modified};
    return true;
}
} // namespace osn
