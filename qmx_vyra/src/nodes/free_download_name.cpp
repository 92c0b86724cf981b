/*
 * Picks a file name for a download that is free both bare and with the suffix, numbering it when
 * the wanted one is taken. It only tests the disk and creates nothing, so another writer can still
 * take the name first.
 */
#include "qmx_vyra/src/nodes/free_download_name.h"

#include <cstdint>
#include <filesystem>

namespace osn::_details
{
namespace
{
bool Taken(const std::string& name, const std::string& suffix)
{
    std::error_code error;
    return std::filesystem::exists(name, error) || std::filesystem::exists(name + suffix, error);
}
} // namespace

bool ProbeAvailableFilenameAndSuffix(const std::string& path, std::string& out, const std::string& suffix)
{
    if(!Taken(path, suffix))
    {
        out = path;
        return false;
    }
    // The extension is the last dot's, unless it lies in a folder's name.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = has_extension ? path.substr(0, dot) : path;
    const std::string extension = has_extension ? path.substr(dot) : std::string();
    const auto candidate = [&](uint64_t n)
    {
        std::string name = base;
        name += "_(";
        name += std::to_string(n);
        name += ")";
        name += extension;
        return name;
    };
    uint64_t high = 1;
    while(Taken(candidate(high), suffix))
        high *= 2;
    // From here low is taken (or 0, which is not tested) and high is free: with 1 to 5 taken,
    // doubling stops at 8, then 6 is free and 5 taken, so 6 wins.
    uint64_t low = high / 2;
    while(high - low > 1)
    {
        const uint64_t middle = low + (high - low) / 2;
        (Taken(candidate(middle), suffix) ? low : high) = middle;
    }
    out = candidate(high);
    return true;
}
} // namespace osn::_details
