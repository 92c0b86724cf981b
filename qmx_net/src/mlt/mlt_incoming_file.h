#pragma once
// jxq::MLT_IncomingFile: one download, a block of 10240 slices at a time. Received slices wait in
// the block's buffer; contiguous runs from the first unwritten slice go to the writer (at once when
// the block completes, otherwise at most every 5 s), and the resume record is stored after each
// write, so a restart never fetches a written slice again and never trusts an unwritten one.
//
// Threads: called with the tunnel's lock held; the writer is called with it.
// On failure: Error() says why the download cannot go on (a missing writer, a resume record that
// cannot be read or is not valid for this file, a failed write, a record that cannot be stored);
// a slice that fails is refused. The writer is released when the object ends.
#include "qmx_net/src/mlt/mlt_file_geometry.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"
#include "qmx_net/src/mlt/mlt_resume_record.h"
#include "qmx_net/src/mlt/mlt_second_ring.h"

#include <cstdint>
#include <memory>

namespace jxq
{
class MLT_IncomingFile
{
public:
    enum Error : uint32_t
    {
        ERR_NONE = 0,
        ERR_NO_WRITER = 1,
        ERR_RESUME_RECORD = 2,
        ERR_WRITE = 3,
        ERR_STORE_RECORD = 4,
    };
    static constexpr uint32_t NONE_REMAINING = 0xFFFFFFFFu;
    static constexpr uint32_t WRITE_INTERVAL_MS = 5000;

    // Takes the writer over and resumes from its stored record; check Error() and IsComplete().
    MLT_IncomingFile(const MLT_TunnelEventHandler::FileHash& hash, uint64_t size,
                     MLT_IncomingFileWriter* writer, uint32_t priority, uint32_t id, uint64_t now_ms);
    // Writes what is received and releases the writer.
    ~MLT_IncomingFile();
    MLT_IncomingFile(const MLT_IncomingFile&) = delete;
    MLT_IncomingFile& operator=(const MLT_IncomingFile&) = delete;

    // False for a slice outside the current block, of the wrong length, already held, or one
    // whose write failed (then Error() is set).
    bool OnRecvFileSlice(uint32_t slice, const uint8_t* data, uint16_t length, uint64_t now_ms);
    // Unless final, writes only once the write interval has passed since the last write.
    bool FlushBuffer(bool final, uint64_t now_ms);
    // The current block and its received bitmap, once per block and only until complete; the
    // request flag is set.
    bool PullBlockRequest(uint32_t* block, const uint8_t** mask, uint16_t* mask_len);
    uint32_t GetFirstRemainingSliceInCurBlcok() const;
    // Bytes per second over the five whole seconds before the current one.
    uint64_t GetDownloadSpeed(uint64_t now_ms) const;
    uint64_t GetDownloadedSize() const { return _downloaded; }
    bool IsComplete() const { return _block + 1 >= _file.BlockCount() && _remaining == 0; }
    // The bytes a stored resume record stands for, or all ones when it is not valid for the size.
    static uint64_t GetControlBlockNumDownloadedBytes(const uint8_t* record, uint32_t length, uint64_t size)
    {
        return MLT_ResumeRecord::DownloadedBytes(record, length, size);
    }

    Error GetError() const { return _error; }
    // Called once the peer acknowledged the confirmation of a complete download.
    void FinalizeWrite() { _writer->FinalizeWrite(); }
    const MLT_TunnelEventHandler::FileHash& Hash() const { return _hash; }
    uint64_t Size() const { return _file.size; }
    uint32_t Priority() const { return _priority; }
    uint32_t Id() const { return _id; }
    uint32_t CurrentBlock() const { return _block; }
    uint32_t RemainingInBlock() const { return _remaining; }
    // Outstanding or acknowledged FileRequestBlock of the current block.
    bool request_sent = false;
    // Outstanding or acknowledged FileAcknowledge.
    bool acknowledge_sent = false;

private:
    MLT_TunnelEventHandler::FileHash _hash;
    MLT_FileGeometry _file;
    MLT_IncomingFileWriter* _writer;
    uint32_t _priority, _id;
    uint32_t _block = 0;
    std::unique_ptr<uint8_t[]> _buffer; // the current block
    uint32_t _buffer_size = 0;
    uint64_t _last_write_time = 0;
    Error _error = ERR_NONE;
    MLT_ResumeRecord _record;                                                  // of the current block
    uint8_t _received[MLT_Packet::PKT_FILE_REQUEST_BLOCK::sliceMaskSize] = {}; // of the current block
    uint32_t _remaining = 0;
    uint64_t _downloaded = 0;
    MLT_SecondRing _speed;

    void _Resume(const uint8_t* stored, uint32_t length);
    void _EnterBlock(uint32_t block);
    bool _StoreRecord();
    bool _Has(uint32_t k) const { return _received[k / 8] & (1u << (k % 8)); }
    void _Set(uint32_t k) { _received[k / 8] |= uint8_t(1u << (k % 8)); }
};
} // namespace jxq
