// Unpacking a sticker-sized archive (60 deflated entries of 24 KiB) into memory: os::FileZip
// against libzip, each opening the archive and extracting every entry. Then one entry of 1 GiB
// extracted into a file, with the growth of the resident set: it should stay near the size of the
// pieces the entry is streamed in, not the entry's.
#include "Nubo/core/os/archive/file_zip.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include "tests/support/setup_step.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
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
        testing_support::RequireSetup(zip.Open(p.c_str(), os::File::Normal_Write), "make the archive");
        zip.SetCompressionMethod(8);
        std::vector<uint8_t> data(ENTRY_SIZE);
        uint32_t x = 12345;
        for(int e = 0; e < ENTRIES; e++)
        {
            for(auto& b : data)
                x = x * 1103515245u + 12345u, b = uint8_t((x >> 24) & 0x3F);
            std::string name = "sticker/" + std::to_string(e) + ".webp";
            bool added = zip.AddFile(name.c_str(), data.data(), ENTRY_SIZE, 0);
            testing_support::RequireSetup(added, "add an entry");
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
        if(!zip.Open(Archive().c_str(), os::File::Normal_Read, true))
            state.SkipWithError("open failed");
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

namespace
{
constexpr uint64_t HUGE_ENTRY = 1ull << 30;
constexpr uint32_t PIECE = 256 * 1024;

// One deflated entry of 1 GiB of zeros, about 1 MiB on disk, in a folder that goes at the end.
const testing_support::TempFolder& HugeEntryFolder()
{
    static const testing_support::TempFolder folder;
    return folder;
}

const std::string& HugeEntryArchive()
{
    static const std::string path = []
    {
        std::string p = HugeEntryFolder() / "huge.zip";
        os::FileZip zip;
        testing_support::RequireSetup(zip.Open(p.c_str(), os::File::Normal_Write), "make the archive");
        zip.SetCompressionMethod(8);
        os::FileZip::stream_writeonly* s = zip.AddFile("huge.bin", uint32_t(HUGE_ENTRY / 512), 0);
        std::vector<char> zeros(PIECE);
        for(uint64_t left = HUGE_ENTRY; left && s; left -= PIECE)
            s->Write(zeros.data(), PIECE);
        if(s)
            s->Finalize(true);
        zip.Close();
        return p;
    }();
    return path;
}

// The resident set's growth over its size before the run: the kernel's peak is reset first.
class PeakResidentGrowth
{
public:
    PeakResidentGrowth()
    {
        std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
        if(f)
            std::fputs("5", f), std::fclose(f);
        _before = Read("VmRSS:");
    }
    double MiB() const { return double(Read("VmHWM:") - _before) / 1024.0; }

private:
    static uint64_t Read(const char* field)
    {
        std::FILE* f = std::fopen("/proc/self/status", "r");
        char line[256];
        uint64_t kib = 0;
        while(f && std::fgets(line, sizeof(line), f))
            if(std::strncmp(line, field, std::strlen(field)) == 0)
                kib = std::strtoull(line + std::strlen(field), nullptr, 10);
        if(f)
            std::fclose(f);
        return kib;
    }
    uint64_t _before;
};

// Extracting the 1 GiB entry into a file: the time, and how much the resident set grew.
template <typename EXTRACT> void ExtractHugeEntry(benchmark::State& state, EXTRACT extract)
{
    std::string folder = HugeEntryFolder() / "out";
    HugeEntryArchive(); // made before the clock runs
    double peak = 0;
    for(auto _ : state)
    {
        PeakResidentGrowth growth;
        if(!extract(folder))
            state.SkipWithError("extraction failed");
        peak = std::max(peak, growth.MiB());
        state.PauseTiming();
        std::remove((folder + "/huge.bin").c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * HUGE_ENTRY));
    state.counters["peak_rss_MiB"] = peak;
}

void ExtractHugeEntryToFile_Quorvel(benchmark::State& state)
{
    ExtractHugeEntry(state,
                     [](const std::string& folder)
                     {
                         os::FileZip zip;
                         return zip.Open(HugeEntryArchive().c_str()) &&
                                zip.ExtractAllEntriesTo(nullptr, folder.c_str());
                     });
}

// libzip reads the entry in pieces of the same size and the bytes are written as they come.
void ExtractHugeEntryToFile_Libzip(benchmark::State& state)
{
    ExtractHugeEntry(state,
                     [](const std::string& folder)
                     {
                         mkdir(folder.c_str(), 0777);
                         zip_t* zip = zip_open(HugeEntryArchive().c_str(), ZIP_RDONLY, nullptr);
                         zip_file_t* in = zip ? zip_fopen_index(zip, 0, 0) : nullptr;
                         std::FILE* out = std::fopen((folder + "/huge.bin").c_str(), "wb");
                         std::vector<char> piece(PIECE);
                         uint64_t total = 0;
                         for(zip_int64_t n; in && out && (n = zip_fread(in, piece.data(), PIECE)) > 0;)
                             total += std::fwrite(piece.data(), 1, size_t(n), out);
                         if(out)
                             std::fclose(out);
                         if(in)
                             zip_fclose(in);
                         if(zip)
                             zip_close(zip);
                         return total == HUGE_ENTRY;
                     });
}
} // namespace

BENCHMARK(ExtractHugeEntryToFile_Quorvel)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ExtractHugeEntryToFile_Libzip)->Unit(benchmark::kMillisecond)->Iterations(2);
