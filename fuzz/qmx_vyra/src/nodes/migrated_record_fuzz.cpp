// A migration record as the other device sends it: accepted only at its exact size with at most
// 32 passcode records, and then copied as it lies.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/local_user_records.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    osn::LocalUserMigrated record;
    bool ok = osn::ParseMigratedRecord(data, size, record);
    fuzz::Check(!ok || (size == sizeof(record) && record.count <= osn::MIGRATED_PASSCODES_MAX &&
                        std::memcmp(&record, data, size) == 0));
    fuzz::Check(ok || record.count == 0);
    return 0;
}
