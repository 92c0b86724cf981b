#pragma once
// os::FileGzip: the first member of a gzip file (RFC 1952, deflate only): its stored name, its
// sizes and its content, checked against the trailer's CRC-32 and size.
//
// Threads: one object is used by one thread at a time.
// On failure: Open answers false for a file that is not a deflated gzip member, leaving the object
// closed; ExtractFile answers false when the data does not inflate to the size and CRC-32 the
// trailer names, and the buffer's content is then not defined.
#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/string.h"

namespace os
{
class FileGzip
{
public:
    [[nodiscard]] bool Open(const char* path);
    // The caller keeps owning the stream.
    [[nodiscard]] bool Open(rt::_File* stream);
    void Close();

    rt::String_Ref GetFileName() const { return _name; }
    uint32_t GetFileSize() const { return _size; }
    uint32_t GetFileArchivedSize() const { return _archived_size; }
    // The buffer holds at least GetFileSize() bytes.
    bool ExtractFile(void* buffer);

private:
    File _file;
    rt::_File* _stream = nullptr;
    rt::String _name;
    uint32_t _data_offset = 0;
    uint32_t _size = 0;
    uint32_t _archived_size = 0;
    uint32_t _crc = 0;
};
} // namespace os
