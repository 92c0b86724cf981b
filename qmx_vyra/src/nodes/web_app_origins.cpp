/*
 * Expands a list of page origins into the list to allow: input order and repeats are kept, and the
 * aliases of an origin come right behind it.
 */
#include "qmx_vyra/src/nodes/web_app_origins.h"

namespace osn
{
namespace
{
constexpr int ALIASES = 16;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
} // namespace

std::vector<std::string> WithCnameAliases(const std::vector<std::string>& origins)
{
    std::vector<std::string> out;
    for(const std::string& origin : origins)
    {
        const size_t host = origin.find("://");
        if(host == std::string::npos || host == 0 || host + 3 == origin.size())
            continue;
        out.push_back(origin);
        for(int i = 0; i < ALIASES; i++)
        {
            std::string alias = origin.substr(0, host + 3);
            alias += "cname.0";
            alias += HEX_DIGITS[i];
            alias += '.';
            alias += origin.substr(host + 3);
            out.push_back(std::move(alias));
        }
    }
    return out;
}
} // namespace osn
