/*
 * Receives one file into a temporary path and moves it to its final name when complete. Create
 * opens and reserves the file; the transfer then reads its resume record with GetControlData,
 * alternates Write and SetControlData, and ends with FinalizeWrite. The record is stored under the
 * file's hash. Once _fd is closed, the read, write and record calls answer false.
 */
#include "qmx_vyra/src/replica/peer_tunnels/file_download.h"

#include "qmx_net/src/mlt/mlt.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace osn
{
namespace
{
ext::SliceValue HashKey(const sec::DataBlock<32>& hash) { return ext::SliceValue(hash.Bytes, 32); }
} // namespace

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    return ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Members initialise in declaration order: _last_use calls clock before _clock takes it over, and
// _temporary uses _path because path has been moved from.
FileDownload::FileDownload(ext::RocksDB& control, const sec::DataBlock<32>& hash, uint64_t size,
                           int64_t modified, std::string path, Clock clock)
    : _last_use(clock()), _hash(hash), _size(size), _control(control), _modified(modified),
      _path(std::move(path)), _temporary(_path + TEMPORARY_SUFFIX), _clock(std::move(clock))
{
}

FileDownload::~FileDownload() { _Close(); }

std::unique_ptr<FileDownload> FileDownload::Create(ext::RocksDB& control, const sec::DataBlock<32>& hash,
                                                   uint64_t size, int64_t modified, const std::string& path,
                                                   Clock clock)
{
    struct stat st;
    // lstat also finds a symbolic link whose target is missing.
    if(::lstat(path.c_str(), &st) == 0)
        return nullptr; // a finished file is never overwritten
    std::unique_ptr<FileDownload> download(
        new FileDownload(control, hash, size, modified, path, std::move(clock)));
    // Must precede open, whose O_CREAT would make the file exist.
    const bool existed = ::stat(download->_temporary.c_str(), &st) == 0;
    download->_fd = ::open(download->_temporary.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(download->_fd < 0)
        return nullptr;
    const bool reserve = !existed || uint64_t(st.st_size) != size;
    if(reserve && size && ::posix_fallocate(download->_fd, 0, off_t(size)) != 0)
        return nullptr;
    // Resets any record left under this hash, which would claim slices the new file does not hold.
    if(!existed && !control.Set(HashKey(hash), ext::SliceValue("", 0)))
        return nullptr;
    return download;
}

void FileDownload::_Close()
{
    if(_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

void FileDownload::_TakeDownloadedBytes(const std::string& record)
{
    const uint64_t bytes = jxq::MultiLinkTunnels::GetControlBlockNumDownloadedBytes(
        reinterpret_cast<const uint8_t*>(record.data()), uint32_t(record.size()), _size);
    // A count beyond the size is taken as no progress: 1200 of 1000 bytes gives 0.
    _downloaded = bytes > _size ? 0 : bytes;
}

bool FileDownload::SetControlData(const uint8_t* data, uint32_t length)
{
    if(_fd < 0)
        return false;
    (void)::fdatasync(_fd); // the slices the record stands for reach the disk first
    _TakeDownloadedBytes(std::string(reinterpret_cast<const char*>(data), length));
    return _control.Set(HashKey(_hash), ext::SliceValue(data, length), ext::RocksDB::WriteOptionsRobust);
}

// An empty record answers true with null and 0, meaning a start from nothing. Otherwise the
// pointer leads into _control_buffer and holds until the next call.
bool FileDownload::GetControlData(const uint8_t** data, uint32_t* length)
{
    if(_fd < 0 || !_control.Get(HashKey(_hash), _control_buffer))
        return false;
    if(_control_buffer.empty())
    {
        *data = nullptr, *length = 0;
        return true;
    }
    _TakeDownloadedBytes(_control_buffer);
    *data = reinterpret_cast<const uint8_t*>(_control_buffer.data());
    *length = uint32_t(_control_buffer.size());
    return true;
}

bool FileDownload::Write(uint64_t offset, uint8_t* data, uint32_t length)
{
    // Subtracting avoids overflow in offset + length: with size 100 and offset 90, a length of 20
    // exceeds 10 and is refused.
    if(_fd < 0 || offset > _size || length > _size - offset)
        return false;
    _last_use = _clock();
    uint32_t done = 0;
    // pwrite may take only part of the data, so the rest is retried; a result of 0 fails rather
    // than looping forever.
    while(done < length)
    {
        const ssize_t put = ::pwrite(_fd, data + done, length - done, off_t(offset + done));
        if(put < 0 && errno == EINTR)
            continue;
        if(put <= 0)
            return false;
        done += uint32_t(put);
    }
    return true;
}

void FileDownload::FinalizeWrite()
{
    if(_fd >= 0)
    {
        const struct timespec times[2] = {{_modified, 0}, {_modified, 0}};
        (void)::futimens(_fd, times);
        _Close();
    }
    // The resume record goes only after a successful rename; otherwise it stays with the temporary
    // file. _finished is set either way.
    if(RenameNoReplace(_temporary, _path))
        (void)_control.Delete(HashKey(_hash));
    _finished = true;
}

void FileDownload::SetTunnel(jxq::MLT_TUNNEL_HANDLE tunnel)
{
    std::lock_guard<std::mutex> hold(_transfer_lock);
    _tunnel = tunnel.handle;
    _transfer = jxq::MLT_NO_FILE_DOWNLOAD;
}

void FileDownload::AdoptTransfer(jxq::MLT_FILE_DOWNLOAD_HANDLE transfer)
{
    std::lock_guard<std::mutex> hold(_transfer_lock);
    // If Release ran after SetTunnel, _tunnel is -1 and the late handle is not kept.
    if(transfer == jxq::MLT_NO_FILE_DOWNLOAD)
        _tunnel = -1;
    else if(_tunnel != -1)
        _transfer = transfer;
}

// Resets the handles only; the file stays open.
void FileDownload::Release()
{
    std::lock_guard<std::mutex> hold(_transfer_lock);
    _tunnel = -1;
    _transfer = jxq::MLT_NO_FILE_DOWNLOAD;
}

// Leaves the control record, which the next Create empties when it finds no temporary file.
void FileDownload::Discard()
{
    _Close();
    (void)::unlink(_temporary.c_str());
}
} // namespace osn
