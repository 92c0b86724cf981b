#pragma once
// osn::FileDownload: the tunnel manager's sink of one download from a contact. It writes the
// received slices into "<destination>.downloading", reserved at its full size before the first
// slice, keeps the transfer's resume data in "file_download_control" with synchronous writes, and
// on completion gives the file the offered modification time and its final name.
//
// A finished file is never overwritten: Create refuses a destination that exists, and completion
// renames without replacing, so a file that appeared at the destination meanwhile stays and the
// download keeps its temporary name (as after any failed rename).
//
// Threads: the writer operations on the tunnel manager's threads; the rest under the owner's file
// lock. The transfer handles are atomics read by both.
// On failure: Create answers null when the destination exists or the temporary file cannot be
// opened or reserved; the writer operations answer false.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/mlt/mlt_handles.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace osn
{
class FileDownload final : public jxq::MLT_IncomingFileWriter
{
public:
    using Clock = std::function<int64_t()>; // wall-clock ms
    static constexpr const char* TEMPORARY_SUFFIX = ".downloading";

    static std::unique_ptr<FileDownload> Create(ext::RocksDB& control, const sec::DataBlock<32>& hash,
                                                uint64_t size, int64_t modified, const std::string& path,
                                                Clock clock);
    ~FileDownload() override;
    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    bool SetControlData(const uint8_t* data, uint32_t length) override;
    bool GetControlData(const uint8_t** data, uint32_t* length) override;
    bool Write(uint64_t offset, uint8_t* data, uint32_t length) override;
    void FinalizeWrite() override;
    void Release() override;

    const sec::DataBlock<32>& GetHash() const { return _hash; }
    uint64_t GetSize() const { return _size; }
    uint64_t GetDownloadedBytes() const { return _downloaded.load(); }
    bool IsFinished() const { return _finished.load(); }
    int64_t GetLastUse() const { return _last_use.load(); }
    const std::string& GetTemporaryPath() const { return _temporary; }

    jxq::MLT_TUNNEL_HANDLE GetTunnel() const { return {_tunnel.load()}; }
    jxq::MLT_FILE_DOWNLOAD_HANDLE GetTransfer() const { return _transfer.load(); }
    // Before the transfer is asked for: the tunnel it is asked on.
    void SetTunnel(jxq::MLT_TUNNEL_HANDLE tunnel);
    // After: the transfer's handle, kept only while the tunnel has not released the writer
    // meanwhile (on its own thread); none releases the tunnel too.
    void AdoptTransfer(jxq::MLT_FILE_DOWNLOAD_HANDLE transfer);
    // Closes and deletes the temporary file.
    void Discard();

private:
    FileDownload(ext::RocksDB& control, const sec::DataBlock<32>& hash, uint64_t size, int64_t modified,
                 std::string path, Clock clock);

    int _fd = -1;
    std::atomic<int64_t> _last_use;
    const sec::DataBlock<32> _hash;
    const uint64_t _size;
    ext::RocksDB& _control;
    std::atomic<bool> _finished{false};
    std::atomic<int32_t> _tunnel{-1};
    std::atomic<jxq::MLT_FILE_DOWNLOAD_HANDLE> _transfer{jxq::MLT_NO_FILE_DOWNLOAD};
    const int64_t _modified;
    std::atomic<uint64_t> _downloaded{0};
    const std::string _path, _temporary;
    Clock _clock;
    std::mutex _transfer_lock;   // the tunnel and the transfer change together
    std::string _control_buffer; // what GetControlData hands out

    void _Close();
    void _TakeDownloadedBytes(const std::string& record);
};

// Renames without replacing (renameat2 RENAME_NOREPLACE); false when the target exists or the
// rename fails.
bool RenameNoReplace(const std::string& from, const std::string& to);
} // namespace osn
