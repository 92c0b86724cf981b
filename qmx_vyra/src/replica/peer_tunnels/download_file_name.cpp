/*
 * Reduces an offered name to one path component, or falls back to 64 hex digits.
 */
#include "qmx_vyra/src/replica/peer_tunnels/download_file_name.h"

namespace osn
{
namespace
{
bool HasControlCharacter(const std::string& name)
{
    // Unsigned, or UTF-8 bytes from 0x80 up could turn negative and pass for control characters.
    for(unsigned char c : name)
        if(c < 0x20 || c == 0x7F)
            return true;
    return false;
}
} // namespace

std::string SafeDownloadName(const char* name, const sec::DataBlock<32>& hash)
{
    std::string last = name ? name : "";
    // "a/b\c.txt" gives "c.txt"; "dir/" leaves nothing and gets the hash.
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

} // namespace osn
