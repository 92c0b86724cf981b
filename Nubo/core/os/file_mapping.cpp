/*
 * Maps a file with MAP_SHARED, so that changes made through the pointer of a writable mapping
 * reach the file. Open drops any earlier mapping, grows the file if asked and maps its real
 * length, which may exceed the requested size. When it fails, the pointer stays null and the size
 * 0.
 */
#include "Nubo/core/os/file_mapping.h"

#include <algorithm>
#include <sys/mman.h>
#include <vector>

namespace os
{
namespace
{
constexpr uint64_t GROW_BLOCK = 65536;

bool GrowWithZeros(File& file, uint64_t size)
{
    std::vector<char> zeros(GROW_BLOCK, 0);
    file.SeekToEnd();
    // From 100 bytes to 70000 this writes 65536 and then 4364 zeros.
    for(uint64_t len = file.GetLength(); len < size;)
    {
        uint64_t n = std::min(size - len, GROW_BLOCK);
        if(file.Write(zeros.data(), n) != n)
            break;
        len += n;
    }
    file.Flush();
    return file.GetLength() >= size;
}
} // namespace

bool FileMapping::Open(const char* path, uint64_t size, bool read_only, bool may_grow)
{
    Close();
    _read_only = read_only;
    if(!_file.Open(path, read_only ? File::Normal_Read : File::Normal_ReadWrite))
        return false;
    uint64_t len = _file.GetLength();
    if(len < size && (read_only || !may_grow || !GrowWithZeros(_file, size)))
    {
        _file.Close();
        return false;
    }
    len = _file.GetLength();
    // mmap refuses a length of zero, so opening an empty file fails.
    void* p = len ? mmap(nullptr, len, PROT_READ | (read_only ? 0 : PROT_WRITE), MAP_SHARED,
                         _file.GetFileDescriptor(), 0)
                  : MAP_FAILED;
    if(p == MAP_FAILED)
    {
        _file.Close();
        return false;
    }
    _ptr = p, _len = len;
    return true;
}

void FileMapping::Close(bool remove_file)
{
    if(_ptr)
        munmap(_ptr, _len);
    _ptr = nullptr, _len = 0;
    rt::String path = _file.GetFilename();
    _file.Close();
    if(remove_file && !path.IsEmpty())
        File::Remove(path.Begin());
}
} // namespace os
