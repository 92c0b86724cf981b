#pragma once
// os::_details::SevenZipFolderReader: one folder of a 7z archive decoded front to back, with xz's
// raw decoders (LZMA, LZMA2) or copied (stored). Bytes are skipped through a bounded rolling
// buffer or read into the caller's memory; what lies behind the position is never kept. The LZMA
// dictionary is cut to what the folder unpacks to (a larger one could never be used), and a folder
// that still needs more than the limit is refused.
//
// Threads: one reader per thread. On failure: false, and the reader must be started again.
#include "Nubo/core/os/archive/sevenzip_database.h"

#include <cstdint>
#include <lzma.h>
#include <vector>

namespace os::_details
{
class SevenZipFolderReader
{
public:
    using ReadAt = bool (*)(void* context, uint64_t offset, void* buffer, uint64_t size);
    static constexpr uint32_t NO_FOLDER = 0xFFFFFFFF;

    SevenZipFolderReader() = default;
    ~SevenZipFolderReader() { Close(); }
    SevenZipFolderReader(const SevenZipFolderReader&) = delete;
    SevenZipFolderReader& operator=(const SevenZipFolderReader&) = delete;

    // Positions the reader at the folder's first byte; false for coders that are not supported
    // (chains such as BCJ filters) and for a dictionary over the limit.
    bool Start(const SevenZipDatabase& db, uint32_t folder, ReadAt read_at, void* context,
               uint64_t dictionary_limit);
    bool Skip(uint64_t n);
    bool Read(uint8_t* out, uint64_t n);
    void Close();

    uint32_t GetFolder() const { return _folder; }
    uint64_t GetPosition() const { return _position; }

private:
    bool _StartLzma(const SevenZipCoder& coder, uint64_t dictionary_limit);
    bool _Decode(uint8_t* out, uint64_t n);

    uint32_t _folder = NO_FOLDER;
    ReadAt _read_at = nullptr;
    void* _context = nullptr;
    uint64_t _pack_offset = 0, _pack_left = 0; // what the decoder has not read yet
    uint64_t _position = 0, _unpack_size = 0;
    bool _lzma = false, _ended = false;
    lzma_stream _z = LZMA_STREAM_INIT;
    std::vector<uint8_t> _input;
};
} // namespace os::_details
