#pragma once
// os::FileMapping: a whole file mapped shared into memory, grown first when asked.
#include "Nubo/core/os/file.h"

namespace os
{
class FileMapping
{
    File _file;
    bool _read_only = true;
    void* _ptr = nullptr;
    uint64_t _len = 0;

public:
    FileMapping() = default;
    ~FileMapping() { Close(); }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // A file shorter than size is grown with zeros only when writable and may_grow.
    bool Open(const char* path, uint64_t size = 0, bool read_only = true, bool may_grow = false);
    void Close(bool remove_file = false);
    void* GetBasePtr() const { return _ptr; }
    uint64_t GetSize() const { return _len; }
    const rt::String& GetFilename() const { return _file.GetFilename(); }
};
} // namespace os
