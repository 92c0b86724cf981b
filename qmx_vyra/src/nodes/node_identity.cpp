/*
 * Gives the node an address that outlasts a restart: read from nodeid.conf when its text parses,
 * else drawn at random and written there for the next start.
 */
#include "qmx_vyra/src/nodes/node_identity.h"

#include "qmx_net/src/address_text.h"

#include <fstream>
#include <iterator>

namespace osn
{
jxq::DhtAddress LoadOrMakeNodeId(const std::string& data_dir, jxq::NetworkRandom& random)
{
    const std::string file = data_dir + "/nodeid.conf";
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file written by hand may carry blanks around the digits.
    const char* blanks = " \t\r\n";
    // With one blank, two digits and a line end, first is 1 and the last digit is at 2, so 2 - 1 +
    // 1 = 2 characters stay. A blank or absent file gives npos, from which substr would throw.
    const size_t first = text.find_first_not_of(blanks);
    text = first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(blanks) - first + 1);
    jxq::DhtAddress id;
    if(id.FromString(rt::String_Ref(text)))
        return id;
    if(!random.FillKey(id.Bytes, jxq::DhtAddress::LEN))
        random.Fill(id.Bytes, jxq::DhtAddress::LEN);
    std::ofstream(file, std::ios::trunc) << jxq::tos(id).Begin() << "\n";
    return id;
}
} // namespace osn
