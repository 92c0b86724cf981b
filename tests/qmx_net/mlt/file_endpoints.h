#pragma once
// Readers and writers of tunnel file transfers on real files: the writer keeps its resume record in
// a file beside the download and fails the test when an offset is written twice.
#include "qmx_net/src/mlt/mlt_interfaces.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace mlt_test
{
class FileReader : public jxq::MLT_OutgoingFileReader
{
public:
    explicit FileReader(const std::string& path) : _fd(open(path.c_str(), O_RDONLY)) {}
    ~FileReader() override
    {
        if(_fd >= 0)
            close(_fd);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    uint32_t Read(uint64_t offset, uint32_t length, uint8_t* buffer) override
    {
        ++reads;
        if(fail_reads)
        {
            // A failing disk still scribbles over what it was given.
            std::fill(buffer, buffer + length, uint8_t(0xEE));
            return length / 2;
        }
        ssize_t got = pread(_fd, buffer, length, off_t(offset));
        return got < 0 ? 0 : uint32_t(got);
    }

    int reads = 0;
    bool fail_reads = false;

private:
    int _fd;
};
// Writes the download into its file and keeps the resume record in "<file>.resume".
class FileWriter : public jxq::MLT_IncomingFileWriter
{
public:
    explicit FileWriter(const std::string& path)
        : _path(path), _fd(open(path.c_str(), O_WRONLY | O_CREAT, 0600))
    {
    }
    ~FileWriter() override
    {
        if(_fd >= 0)
            close(_fd);
    }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool SetControlData(const uint8_t* data, uint32_t length) override
    {
        if(fail_set_control_after == 0)
            return false;
        --fail_set_control_after;
        std::ofstream(_path + ".resume", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), length);
        return true;
    }
    bool GetControlData(const uint8_t** data, uint32_t* length) override
    {
        if(fail_get_control)
            return false;
        std::ifstream in(_path + ".resume", std::ios::binary);
        _record.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        *data = _record.empty() ? nullptr : reinterpret_cast<const uint8_t*>(_record.data());
        *length = uint32_t(_record.size());
        return true;
    }
    bool Write(uint64_t offset, uint8_t* data, uint32_t length) override
    {
        if(fail_writes)
            return false;
        // No byte is written twice, in this run or an earlier one.
        auto next = written.upper_bound(offset);
        EXPECT_TRUE(next == written.end() || next->first >= offset + length) << "offset " << offset;
        EXPECT_TRUE(next == written.begin() || std::prev(next)->second <= offset) << "offset " << offset;
        written[offset] = offset + length;
        return pwrite(_fd, data, length, off_t(offset)) == ssize_t(length);
    }
    void FinalizeWrite() override { ++finalized; }
    void Release() override { ++released; }

    std::string Record() const
    {
        std::ifstream in(_path + ".resume", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::map<uint64_t, uint64_t> written; // start -> end, shared across runs by the test
    bool fail_writes = false, fail_get_control = false;
    int fail_set_control_after = 1 << 30;
    int finalized = 0, released = 0;

private:
    std::string _path;
    int _fd;
    std::string _record;
};
} // namespace mlt_test
