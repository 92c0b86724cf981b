// Runs a fuzz entry point once over every file of the folders (or files) given on the command line,
// so that the committed seed corpora replay as ordinary tests without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
bool Replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if(!in)
    {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    size_t replayed = 0;
    bool ok = true;
    for(int i = 1; i < argc; i++)
    {
        std::filesystem::path arg(argv[i]);
        if(std::filesystem::is_directory(arg))
        {
            for(auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if(entry.is_regular_file())
                    ok = Replay(entry.path()) && ok, replayed++;
        }
        else
            ok = Replay(arg) && ok, replayed++;
    }
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %zu inputs\n", replayed);
    return ok && replayed > 0 ? 0 : 1;
}
