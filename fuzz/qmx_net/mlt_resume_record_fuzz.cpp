// A stored resume record as a writer could hand it back after any crash or tampering: the input's
// first 8 bytes are the file size, the rest is the record. A record is either refused, and a
// download given it does not start, or stands for exactly the bytes of its written slices, never
// past the file's end, and a download given it starts there.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mlt/mlt_incoming_file.h"
#include "qmx_net/src/mlt/mlt_resume_record.h"

#include <cstring>

namespace
{
class RecordWriter : public jxq::MLT_IncomingFileWriter
{
public:
    RecordWriter(const uint8_t* record, uint32_t length) : _record(record), _length(length) {}
    bool SetControlData(const uint8_t*, uint32_t length) override
    {
        return length == jxq::MLT_ResumeRecord::SIZE;
    }
    bool GetControlData(const uint8_t** data, uint32_t* length) override
    {
        *data = _record;
        *length = _length;
        return true;
    }
    bool Write(uint64_t, uint8_t*, uint32_t) override { return false; }
    void FinalizeWrite() override {}
    void Release() override { ++released; }
    int released = 0;

private:
    const uint8_t* _record;
    uint32_t _length;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 8 || size > 64)
        return 0;
    uint64_t file_size;
    std::memcpy(&file_size, data, 8);
    file_size &= (uint64_t(1) << 42) - 1; // below 2^32 slices
    const uint8_t* record = data + 8;
    const auto length = uint32_t(size - 8);

    uint64_t bytes = jxq::MLT_ResumeRecord::DownloadedBytes(record, length, file_size);
    jxq::MLT_ResumeRecord r;
    bool valid = jxq::MLT_ResumeRecord::Parse(record, length, file_size, &r);
    fuzz::Check(valid == (bytes != jxq::MLT_ResumeRecord::INVALID));
    RecordWriter writer(record, length);
    {
        jxq::MLT_IncomingFile download({}, file_size, &writer, 0, 256, 0);
        fuzz::Check(download.GetError() ==
                    (valid ? jxq::MLT_IncomingFile::ERR_NONE : jxq::MLT_IncomingFile::ERR_RESUME_RECORD));
        fuzz::Check(!valid || download.GetDownloadedSize() == bytes);
    }
    fuzz::Check(writer.released == 1);
    if(!valid)
        return 0;
    fuzz::Check(bytes <= file_size);
    jxq::MLT_FileGeometry file{file_size};
    uint64_t sum = jxq::MLT_FileGeometry::BlockOffset(r.block);
    uint32_t first = r.block * jxq::MLT_FileGeometry::SLICES_PER_BLOCK;
    for(uint32_t k = 0; k < r.written_slices; ++k)
        sum += file.SliceLength(first + k);
    fuzz::Check(sum == bytes);
    uint8_t again[jxq::MLT_ResumeRecord::SIZE];
    r.Encode(again);
    fuzz::Check(std::memcmp(again, record, sizeof(again)) == 0);
    return 0;
}
