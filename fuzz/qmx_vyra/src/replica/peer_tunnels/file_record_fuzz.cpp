// A stored served or download record: valid only at exactly the length its fields give, and then
// composed again to the same bytes; a download name taken from the same bytes stays one plain
// component.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/replica/peer_tunnels/download_file_name.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_record.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    osn::FileRecord record;
    if(record.Parse(data, size))
    {
        std::string again;
        fuzz::Check(record.Compose(again) && again == std::string(reinterpret_cast<const char*>(data), size));
        fuzz::Check(record.GetFileName().find_first_of("/\\") == std::string::npos);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = osn::SafeDownloadName(text.c_str(), sec::DataBlock<32>{});
    fuzz::Check(!name.empty() && name != "." && name != ".." &&
                name.find_first_of("/\\") == std::string::npos);
    for(unsigned char c : name)
        fuzz::Check(c >= 0x20 && c != 0x7F);
    return 0;
}
