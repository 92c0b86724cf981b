#pragma once
// The headers of a 7z archive read into plain tables: pack streams, folders (coder chains and
// their sizes) and files, each file placed in its folder. Every count and offset read from the
// archive is checked against what the header holds, so a damaged header fails to parse.
//
// Threads: the tables are plain values; a parse runs on the caller's thread, through its own
// callbacks.
// On failure: ParseSevenZipArchive answers false, nothing is logged, and the database may hold
// part of the tables: the caller drops it.
#include <cstdint>
#include <vector>

namespace os::_details
{
struct SevenZipCoder
{
    std::vector<uint8_t> method;
    std::vector<uint8_t> properties;
    uint64_t in_streams = 1;
    uint64_t out_streams = 1;
};

struct SevenZipFolder
{
    std::vector<SevenZipCoder> coders;
    std::vector<uint64_t> unpack_sizes; // one per coder output stream
    uint64_t pack_streams = 1;
    uint64_t first_pack_stream = 0;
    uint64_t substreams = 1;
    bool crc_defined = false;
    uint32_t crc = 0;

    // The size of the folder's final output: the coder output no bind pair consumes.
    uint64_t unpack_size = 0;
};

struct SevenZipFile
{
    std::vector<uint16_t> name; // UTF-16, no terminating zero
    bool has_stream = false;
    bool is_directory = false;
    bool attributes_defined = false;
    uint32_t attributes = 0;
    bool mtime_defined = false;
    uint64_t mtime = 0; // 100-nanosecond intervals since 1601
    uint64_t size = 0;
    bool crc_defined = false;
    uint32_t crc = 0;
    uint32_t folder = 0xFFFFFFFF; // none for files without data
    uint64_t offset_in_folder = 0;
};

struct SevenZipDatabase
{
    std::vector<uint64_t> pack_offsets; // absolute file offsets of the pack streams
    std::vector<uint64_t> pack_sizes;
    std::vector<SevenZipFolder> folders;
    std::vector<SevenZipFile> files;
};

// Decodes one folder's output up to want bytes into out; false when the folder's coders are not
// supported or its data does not decode.
using SevenZipFolderDecoder = bool (*)(void* context, const SevenZipDatabase& db, uint32_t folder,
                                       uint8_t* out, uint64_t want);

// Parses the header found after the 32-byte signature header (whose fields are checked first);
// a packed header is decoded through the decoder and parsed in turn.
[[nodiscard]] bool ParseSevenZipArchive(const uint8_t* signature_header, uint64_t archive_length,
                                        bool (*read_at)(void* context, uint64_t offset, void* buffer,
                                                        uint64_t size),
                                        SevenZipFolderDecoder decode, void* context, SevenZipDatabase& db);
} // namespace os::_details
