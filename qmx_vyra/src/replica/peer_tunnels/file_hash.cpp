// PeerTunnelsCore::ComputeFileHash: SHA-256 of a file before it is offered, with a process-wide
// cache keyed by the SHA-256 of the path and checked against the file's modification time.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_vyra/src/base/fd_io.h"
#include "qmx_vyra/src/base/media_prepare.h"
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
// Files are read and hashed in pieces of at most 64 KiB. That bounds the buffer and also sets how
// often progress is reported and a cancellation is noticed.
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
        // A failed open leaves -1 here, which must not be closed.
        if(fd >= 0)
            ::close(fd);
    }
    const int fd;
};

// A media preparation's progress as the hashing reports it.
class PreparationProgress final : public FileHashProgress
{
public:
    PreparationProgress(MediaPrepareCore& core, osn_media_prepare_task* task, const char* path)
        : _task(core, HASHING_OPERATION, task, MEDIA_PREPARE_EXCLUSIVE, FileNameOf(path))
    {
    }
    // Called by HashOpenFile once per chunk; the false given after a cancellation makes the
    // hashing stop there.
    bool Report(uint32_t thousandths) override
    {
        _task.SetProgress(thousandths);
        _task._PushEvent();
        return !_task.IsCancelled();
    }

private:
    static constexpr osn_media_preparing_op HASHING_OPERATION = 2;
    MediaPrepareProgress _task;

    static rt::String_Ref FileNameOf(const char* path)
    {
        const char* slash = std::strrchr(path, '/');
        return rt::String_Ref(slash ? slash + 1 : path);
    }
};

// The file opened, its cache key and modification time; true with the hash when the cache holds it.
struct HashingStart
{
    // Held as a member so that the descriptor stays open for HashOpenFile, which reads from it,
    // and is closed when the caller's HashingStart goes out of scope.
    OpenFile file;
    struct stat st = {};
    FileHash key;
    bool opened = false, cached = false;

    HashingStart(const char* path, FileHash& out) : file(path)
    {
        // fstat asks the open descriptor rather than the path, so size and time belong to the very
        // file that is read, even if the path is replaced meanwhile.
        opened = file.fd >= 0 && ::fstat(file.fd, &st) == 0;
        if(!opened)
            return;
        (void)ext::ipp::Sha256(path, std::strlen(path), key.Bytes);
        // A modification time of 0 seconds is no usable check value: such a file skips the lookup
        // and is hashed on each call.
        if(!st.st_mtim.tv_sec)
            return;
        std::lock_guard<std::mutex> hold(g_HashingCacheCS);
        auto found = g_HashingCache.find(key);
        // Compared for equality, not order, so a file put back with an older time is hashed again
        // too.
        cached = found != g_HashingCache.end() && found->second.modified == st.st_mtim.tv_sec;
        if(cached)
            out = found->second.hash;
    }
};

bool HashOpenFile(HashingStart& start, FileHash& out, FileHashProgress* progress);
} // namespace

bool PeerTunnelsCore::ComputeFileHash(const char* path, FileHash& out, MediaPrepareCore* core,
                                      osn_media_prepare_task* task)
{
    HashingStart start(path, out);
    // One value covers two outcomes: a file that could not be opened gives false, a cache hit
    // gives true with out already filled.
    if(!start.opened || start.cached)
        return start.cached;
    if(!core || !task)
        return HashOpenFile(start, out, nullptr);
    PreparationProgress progress(*core, task, path);
    return HashOpenFile(start, out, &progress);
}

bool PeerTunnelsCore::ComputeFileHash(const char* path, FileHash& out, FileHashProgress* progress)
{
    HashingStart start(path, out);
    if(!start.opened || start.cached)
        return start.cached;
    return HashOpenFile(start, out, progress);
}

namespace
{
bool HashOpenFile(HashingStart& start, FileHash& out, FileHashProgress* progress)
{
    const int fd = start.file.fd;
    const uint64_t size = uint64_t(start.st.st_size);
    std::vector<uint8_t> buffer(std::min(size, HASH_CHUNK));
    ext::ipp::Sha256Stream sha;
    for(uint64_t done = 0; done < size;)
    {
        const uint64_t chunk = std::min(size - done, HASH_CHUNK);
        if(!ReadAllBytes(fd, buffer.data(), chunk))
            return false;
        sha.Update(buffer.data(), chunk);
        // Taken before done advances, so a report tells what was finished before this chunk: a
        // file of 200000 bytes reports 0, 327, 655 and 983, never 1000. An empty file skips the
        // loop and reports nothing.
        const auto thousandths = uint32_t(done * 1000 / size);
        done += chunk;
        if(progress && !progress->Report(thousandths))
            return false;
    }
    FileHash hash;
    if(!sha.Finalize(hash.Bytes))
        return false;
    // Written only once the digest is complete; a failed read or a cancellation leaves both out
    // and the cache as they were.
    out = hash;
    std::lock_guard<std::mutex> hold(g_HashingCacheCS);
    g_HashingCache[start.key] = {hash, int64_t(start.st.st_mtim.tv_sec)};
    return true;
}
} // namespace
} // namespace osn
