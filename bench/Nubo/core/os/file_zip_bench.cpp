// Unpacking a sticker-sized archive (60 deflated entries of 24 KiB) into memory: os::FileZip
// against libzip, each opening the archive and extracting every entry.
#include "Nubo/core/os/file_zip.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include "tests/support/temp_folder.h"

#include <string>
#include <vector>

namespace
{
constexpr int ENTRIES = 60;
constexpr uint32_t ENTRY_SIZE = 24 * 1024;

// Made once, in a temporary folder that goes when the program ends: entries of mildly compressible
// bytes, like the pixels of small images.
const std::string& Archive()
{
    static const testing_support::TempFolder folder;
    static const std::string path = [&]
    {
        std::string p = folder / "stickers.zip";
        os::FileZip zip;
        zip.Open(p.c_str(), os::File::Normal_Write);
        zip.SetCompressionMethod(8);
        std::vector<uint8_t> data(ENTRY_SIZE);
        uint32_t x = 12345;
        for(int e = 0; e < ENTRIES; e++)
        {
            for(auto& b : data)
                x = x * 1103515245u + 12345u, b = uint8_t((x >> 24) & 0x3F);
            zip.AddFile(("sticker/" + std::to_string(e) + ".webp").c_str(), data.data(), ENTRY_SIZE, 0);
        }
        zip.Close();
        return p;
    }();
    return path;
}

void Extract_Quorvel(benchmark::State& state)
{
    std::vector<char> buffer(ENTRY_SIZE);
    for(auto _ : state)
    {
        os::FileZip zip;
        zip.Open(Archive().c_str(), os::File::Normal_Read, true);
        for(uint32_t i = 0; i < zip.GetFileCount(); i++)
            if(!zip.ExtractFile(i, buffer.data()))
                state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRIES * ENTRY_SIZE);
}

void Extract_Libzip(benchmark::State& state)
{
    std::vector<char> buffer(ENTRY_SIZE);
    for(auto _ : state)
    {
        zip_t* zip = zip_open(Archive().c_str(), ZIP_RDONLY, nullptr);
        for(zip_int64_t i = 0, n = zip_get_num_entries(zip, 0); i < n; i++)
        {
            zip_file_t* f = zip_fopen_index(zip, zip_uint64_t(i), 0);
            if(zip_fread(f, buffer.data(), ENTRY_SIZE) != ENTRY_SIZE)
                state.SkipWithError("extraction failed");
            zip_fclose(f);
        }
        zip_close(zip);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRIES * ENTRY_SIZE);
}
} // namespace

BENCHMARK(Extract_Quorvel);
BENCHMARK(Extract_Libzip);
