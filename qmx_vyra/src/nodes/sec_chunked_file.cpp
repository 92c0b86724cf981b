/*
 * Moves a list of byte chunks between memory and a file of length-prefixed records. Load reads the
 * file whole and LoadBytes copies each complete record out of the buffer, while Save joins the
 * chunks in list order, so a chunk keeps its index across a save and a load. SetChunk and Empty
 * zero-fill old chunks before letting them go.
 */
#include "qmx_vyra/src/nodes/sec_chunked_file.h"

#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "qmx_vyra/src/base/durable_file.h"
#include "qmx_vyra/src/base/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace osn
{
bool SecChunkedFile::ReadFile(const std::string& path, std::vector<uint8_t>& out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0)
        return false;
    struct stat st;
    bool read_all = fstat(fd, &st) == 0 && st.st_size >= 0;
    if(read_all)
        out.resize(size_t(st.st_size));
    read_all = read_all && ReadAllBytes(fd, out.data(), out.size());
    close(fd);
    return read_all;
}

void SecChunkedFile::Load(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if(ReadFile(path, bytes))
        LoadBytes(bytes.data(), bytes.size());
}

void SecChunkedFile::LoadBytes(const uint8_t* bytes, uint64_t len)
{
    Empty();
    FindChunk(bytes, len,
              [&](const uint8_t* chunk, uint64_t size)
              {
                  _chunks.emplace_back(chunk, chunk + size);
                  return false;
              });
}

bool SecChunkedFile::Save(const std::string& path) const
{
    std::vector<uint8_t> bytes;
    for(const auto& chunk : _chunks)
    {
        // Low byte first: a chunk of 300 bytes starts with 2C 01 00 00, and an empty one is just
        // four zero bytes.
        uint32_t size = uint32_t(chunk.size());
        for(int i = 0; i < 4; i++)
            bytes.push_back(uint8_t(size >> (8 * i)));
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    bool saved = ReplaceFileDurably(path, bytes.data(), bytes.size());
    ext::ipp::SecureWipe(bytes.data(), bytes.size());
    return saved;
}

void SecChunkedFile::SetChunk(uint32_t index, std::vector<uint8_t> bytes)
{
    // Skipped positions become empty chunks: index 4 on a list of two adds chunks 2 to 4.
    if(_chunks.size() <= index)
        _chunks.resize(size_t(index) + 1);
    // The wipe comes first because the move assignment releases the old storage without clearing
    // it.
    ext::ipp::SecureWipe(_chunks[index].data(), _chunks[index].size());
    _chunks[index] = std::move(bytes);
}

void SecChunkedFile::Empty()
{
    for(auto& chunk : _chunks)
        ext::ipp::SecureWipe(chunk.data(), chunk.size());
    _chunks.clear();
}
} // namespace osn
