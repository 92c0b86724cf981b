// A decompressed contact database image from the user's other device: its passcode section is
// read only within the image's bounds.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/local_user_records.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<osn::LocalViewPasscode> records;
    bool ok = osn::ParsePasscodeSection(data, size, records);
    fuzz::Check(ok != records.empty());
    if(ok)
    {
        fuzz::Check(size > 64 && size >= records.size() * sizeof(osn::LocalViewPasscode) + 64);
        fuzz::Check(std::memcmp(records.data(), data + 22, records.size() * sizeof(osn::LocalViewPasscode)) ==
                    0);
    }
    return 0;
}
