/*
 * Hashes passcodes and copies passcode and migration records out of raw byte images. The functions
 * share no state; both parsers check lengths and the record count against the raw bytes first and
 * copy the packed records whole only after that.
 */
#include "qmx_vyra/src/nodes/local_user_records.h"

#include "Nubo/core/ext/ipp/sha256.h"

#include <cstring>

namespace osn
{
bool HashPasscode(const rt::String_Ref& passcode, HashValue& out)
{
    ext::ipp::Sha256Stream digest;
    digest.Update(passcode.Begin(), passcode.GetLength());
    digest.Update(HASH_SALT, sizeof(HASH_SALT));
    return digest.Finalize(out.Bytes);
}

bool ParsePasscodeSection(const void* image, uint64_t len, std::vector<LocalViewPasscode>& out)
{
    out.clear();
    const uint8_t* bytes = static_cast<const uint8_t*>(image);
    // Also guarantees that the two count bytes at offsets 20 and 21 can be read.
    if(len <= 64)
        return false;
    // For a count of 3 the image must hold 3 x 42 + 64 = 190 bytes, while the records end at 22 +
    // 126 = 148, so the copy stays inside it.
    uint16_t count = uint16_t(bytes[PASSCODE_SECTION_COUNT_AT] | bytes[PASSCODE_SECTION_COUNT_AT + 1] << 8);
    if(count == 0 || len < uint64_t(count) * sizeof(LocalViewPasscode) + 64)
        return false;
    out.resize(count);
    std::memcpy(static_cast<void*>(out.data()), bytes + PASSCODE_SECTION_COUNT_AT + 2,
                count * sizeof(LocalViewPasscode));
    return true;
}

bool ParseMigratedRecord(const void* bytes, uint64_t len, LocalUserMigrated& out)
{
    // Cleared before the checks, so a refused record leaves no seed of an earlier one in out.
    std::memset(static_cast<void*>(&out), 0, sizeof(out));
    if(len != sizeof(LocalUserMigrated))
        return false;
    uint16_t count;
    std::memcpy(&count, static_cast<const uint8_t*>(bytes) + offsetof(LocalUserMigrated, count),
                sizeof(count));
    // The count has 16 bits for room of 32 records: more is a damaged or hostile record.
    if(count > MIGRATED_PASSCODES_MAX)
        return false;
    std::memcpy(static_cast<void*>(&out), bytes, sizeof(out));
    return true;
}
} // namespace osn
