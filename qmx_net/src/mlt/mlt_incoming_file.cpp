/*
 * Takes in one download block by block, buffering slices in memory and handing them to the writer
 * in order. The constructor starts at block 0 or where the writer's stored record left off. From
 * there PullBlockRequest gives the request to send, OnRecvFileSlice fills the block, and
 * FlushBuffer writes what is ready and stores the new record. A full block is flushed before the
 * next one is entered. Once _error is set, no further slice is taken in.
 */
#include "qmx_net/src/mlt/mlt_incoming_file.h"

#include "qmx_net/src/net_log.h"

#include <cstring>
#include <new>

namespace jxq
{
namespace
{
void Log(int level, const char* line) { JXQ_LOG(os::LOG_CONSOLE | level, rt::String(rt::String_Ref(line))); }
} // namespace

// A problem does not throw but is left in _error. A null record from GetControlData means a new
// file, for which the record of block 0 with nothing written is stored at once.
MLT_IncomingFile::MLT_IncomingFile(const MLT_TunnelEventHandler::FileHash& hash, uint64_t size,
                                   MLT_IncomingFileWriter* writer, uint32_t priority, uint32_t id,
                                   uint64_t now_ms)
    : _hash(hash), _file{size}, _writer(writer), _priority(priority), _id(id)
{
    _EnterBlock(0);
    const uint8_t* stored = nullptr;
    uint32_t length = 0;
    if(!_writer)
    {
        _error = ERR_NO_WRITER;
        Log(os::LOG_NORMAL, "MLT_IncomingFile::MLT_IncomingFile(): No writer.");
    }
    else if(!_writer->GetControlData(&stored, &length))
    {
        _error = ERR_RESUME_RECORD;
        Log(os::LOG_NORMAL, "MLT_IncomingFile::MLT_IncomingFile(): GetControlData() failed.");
    }
    else if(stored)
        _Resume(stored, length);
    else if(!_StoreRecord())
    {
        _error = ERR_STORE_RECORD;
        Log(os::LOG_NORMAL, "MLT_IncomingFile::MLT_IncomingFile(): SetControlData() failed case 2.");
    }
    if(_error == ERR_NONE)
        _last_write_time = now_ms;
}

MLT_IncomingFile::~MLT_IncomingFile()
{
    if(!_writer)
        return;
    // After an error nothing more is written. A final flush skips the interval test, so the last
    // write time can stand in for a clock.
    if(_error == ERR_NONE)
        FlushBuffer(true, _last_write_time);
    _writer->Release();
}

void MLT_IncomingFile::_Resume(const uint8_t* stored, uint32_t length)
{
    MLT_ResumeRecord record;
    if(!MLT_ResumeRecord::Parse(stored, length, _file.size, &record))
    {
        _error = ERR_RESUME_RECORD;
        Log(os::LOG_NORMAL, "MLT_IncomingFile::MLT_IncomingFile(): control data has invalid format / data.");
        return;
    }
    _EnterBlock(record.block);
    _record = record;
    _downloaded = record.WrittenBytes(_file.size);
    // The record counts slices from the start of the block: 3 means that slices 0, 1 and 2 are
    // already written and are marked as held.
    for(uint32_t k = 0; k < record.written_slices; ++k)
        _Set(k);
    _remaining -= record.written_slices;
    if(_remaining == 0 && record.block + 1 < _file.BlockCount())
    {
        _EnterBlock(record.block + 1);
        if(!_StoreRecord())
        {
            _error = ERR_STORE_RECORD;
            Log(os::LOG_NORMAL, "MLT_IncomingFile::MLT_IncomingFile(): SetControlData() fail case 1.");
        }
    }
}

// Forgets which slices are held, so the old block must be flushed first. Clearing request_sent
// lets PullBlockRequest ask for the new block.
void MLT_IncomingFile::_EnterBlock(uint32_t block)
{
    _block = block;
    _record = MLT_ResumeRecord{block, 0};
    std::memset(_received, 0, sizeof(_received));
    _remaining = _file.BlockSliceCount(block);
    request_sent = false;
}

bool MLT_IncomingFile::_StoreRecord()
{
    uint8_t bytes[MLT_ResumeRecord::SIZE];
    _record.Encode(bytes);
    return _writer->SetControlData(bytes, sizeof(bytes));
}

bool MLT_IncomingFile::OnRecvFileSlice(uint32_t slice, const uint8_t* data, uint16_t length, uint64_t now_ms)
{
    uint32_t first = _block * MLT_FileGeometry::SLICES_PER_BLOCK;
    if(slice < first || slice - first >= _file.BlockSliceCount(_block))
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("MLT_IncomingFile::OnRecvFileSlice(): sliceIdx ") + slice +
                           " not a valid value in current block."));
        return false;
    }
    if(length != _file.SliceLength(slice))
    {
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL,
                rt::String(rt::String_Ref("MLT_IncomingFile::OnRecvFileSlice(): sliceLen ") +
                           uint32_t(length) + "incorrect."));
        return false;
    }
    uint32_t k = slice - first;
    if(_Has(k) || _error != ERR_NONE)
        return false;
    if(_remaining == 0)
    {
        Log(os::LOG_ERROR,
            "MLT_IncomingFile::OnRecvFileSlice() detects _numRemainingSlicesInCurrentBlock == 0 when "
            "getting a new file slice, BUG!");
        return false;
    }
    uint32_t block_bytes = _file.BlockBytes(_block);
    // Made with the first slice and again when the block size changes. Nothing unwritten is lost,
    // as the previous block was flushed before this one was entered.
    if(!_buffer || _buffer_size != block_bytes)
    {
        _buffer.reset(new(std::nothrow) uint8_t[block_bytes]);
        _buffer_size = _buffer ? block_bytes : 0;
        if(!_buffer)
        {
            _error = ERR_WRITE;
            return false;
        }
    }
    std::memcpy(_buffer.get() + uint64_t(k) * MLT_FileGeometry::SLICE_SIZE, data, length);
    _Set(k);
    --_remaining;
    _downloaded += length;
    _speed.Add(now_ms / 1000, length);
    if(_remaining > 0)
        return FlushBuffer(false, now_ms);
    if(!FlushBuffer(true, now_ms))
        return false;
    if(_block + 1 < _file.BlockCount())
        _EnterBlock(_block + 1);
    return true;
}

// Writes the unbroken run of slices after those already written. With 2 written and slices 2, 3
// and 5 held, end becomes 4: slices 2 and 3 go out in one write and 5 waits for 4.
bool MLT_IncomingFile::FlushBuffer(bool final, uint64_t now_ms)
{
    if(!final && now_ms - _last_write_time < WRITE_INTERVAL_MS)
        return true;
    uint32_t n = _record.written_slices, end = n, slices = _file.BlockSliceCount(_block);
    while(end < slices && _Has(end))
        ++end;
    if(end > n && _writer)
    {
        uint32_t first = _block * MLT_FileGeometry::SLICES_PER_BLOCK;
        uint32_t bytes = (end - n - 1) * MLT_FileGeometry::SLICE_SIZE + _file.SliceLength(first + end - 1);
        uint64_t offset = MLT_FileGeometry::BlockOffset(_block) + uint64_t(n) * MLT_FileGeometry::SLICE_SIZE;
        if(!_writer->Write(offset, _buffer.get() + uint64_t(n) * MLT_FileGeometry::SLICE_SIZE, bytes))
        {
            _error = ERR_WRITE;
            return false;
        }
        // The record moves on only after the write succeeded, so a resume does not skip slices
        // that were never written.
        _record.written_slices = end;
        if(!_StoreRecord())
        {
            _error = ERR_STORE_RECORD;
            return false;
        }
    }
    _last_write_time = now_ms;
    return true;
}

// Gives one request per block until the queue clears request_sent after a loss. The mask points at
// _received itself, so later slices change it.
bool MLT_IncomingFile::PullBlockRequest(uint32_t* block, const uint8_t** mask, uint16_t* mask_len)
{
    if(IsComplete() || request_sent)
        return false;
    request_sent = true;
    *block = _block;
    *mask = _received;
    *mask_len = sizeof(_received);
    return true;
}

uint32_t MLT_IncomingFile::GetFirstRemainingSliceInCurBlcok() const
{
    uint32_t slices = _file.BlockSliceCount(_block);
    for(uint32_t k = 0; k < slices; ++k)
        if(!_Has(k))
            return _block * MLT_FileGeometry::SLICES_PER_BLOCK + k;
    return NONE_REMAINING;
}

uint64_t MLT_IncomingFile::GetDownloadSpeed(uint64_t now_ms) const
{
    uint64_t second = now_ms / 1000;
    // At 12300 ms this is SumSince(7) less SumSince(12), spread over 5 seconds; what both sums
    // count drops out.
    return (_speed.SumSince(second - 5) - _speed.SumSince(second)) / 5;
}
} // namespace jxq
