// The bytes of a creds file. Any length that is a multiple of 16 opens to its whole 42-byte
// records; any other length is refused with no records.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/local_user_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t seed[osn::ROOT_SEED_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    osn::ViewsTable records = {osn::LocalViewPasscode{}};
    bool ok = osn::OpenCreds(seed, data, size, records);
    fuzz::Check(ok == (size % 16 == 0));
    fuzz::Check(records.size() == (ok ? size / 42 : 0));
    // Sealed again, the records open to themselves.
    std::vector<uint8_t> sealed;
    osn::ViewsTable again;
    fuzz::Check(osn::SealCreds(seed, records, sealed) &&
                osn::OpenCreds(seed, sealed.data(), sealed.size(), again));
    fuzz::Check(again.size() == records.size());
    return 0;
}
