// A file of the cloud client's upload folder, as SetDir reloads it: the first byte gives the
// length of the file name, the rest is the name and then the file's bytes. Loading never reads
// outside them, and a loaded message keeps the bytes whole and is named by its address and id.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_swarm_message.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 1 || size > 1 << 16 || size < 1u + data[0])
        return 0;
    const std::string name(reinterpret_cast<const char*>(data + 1), data[0]);
    const std::string bytes(reinterpret_cast<const char*>(data + 1 + data[0]), size - 1 - data[0]);
    const std::unique_ptr<jxq::MrcSwarmMessage> m = jxq::MrcSwarmMessage::FromFile(name, bytes, {});
    if(m)
    {
        fuzz::Check(m->GetData() == bytes);
        fuzz::Check(m->GetFileName().size() == 40 + 1 + 16 && m->GetFileName()[40] == '_');
        fuzz::Check(!m->GetMeta().empty());
    }
    return 0;
}
