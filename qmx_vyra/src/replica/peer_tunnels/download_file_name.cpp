#include "qmx_vyra/src/replica/peer_tunnels/download_file_name.h"

#include <sys/stat.h>

namespace osn
{
namespace
{
constexpr int MAX_NUMBER = 9999;

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool HasControlCharacter(const std::string& name)
{
    for(unsigned char c : name)
        if(c < 0x20 || c == 0x7F)
            return true;
    return false;
}
} // namespace

std::string SafeDownloadName(const char* name, const sec::DataBlock<32>& hash)
{
    std::string last = name ? name : "";
    const size_t cut = last.find_last_of("/\\");
    if(cut != std::string::npos)
        last.erase(0, cut + 1);
    if(!last.empty() && last != "." && last != ".." && !HasControlCharacter(last))
        return last;
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for(uint8_t byte : hash.Bytes)
        hex += DIGITS[byte >> 4], hex += DIGITS[byte & 15];
    return hex;
}

std::string ProbeAvailableFileName(const std::string& folder, const std::string& name, const char* suffix)
{
    const size_t dot = name.find_last_of('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    std::string candidate = name;
    for(int number = 1; number <= MAX_NUMBER; number++)
    {
        const std::string path = folder + candidate;
        if(!Exists(path) && !Exists(path + suffix))
            break;
        candidate = stem;
        candidate += " (";
        candidate += std::to_string(number);
        candidate += ')';
        candidate += extension;
    }
    return candidate;
}
} // namespace osn
