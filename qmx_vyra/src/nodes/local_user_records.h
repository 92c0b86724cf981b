#pragma once
// The fixed records of a local user's files, as they lie on disk (packed, little-endian):
// - osn::ProtectedView (30 bytes): what one views chunk seals: the root seed and the view it opens;
// - osn::LocalViewPasscode (42 bytes): one passcode hash with the network time it was set and its
//   view, in the creds file, the contact database and the migration record;
// - osn::LocalUserCredential (74 bytes): what signs a user in again without a passcode;
// - osn::LocalUserIntro (48 bytes): the account address with its creation and latest sign-in times;
// - osn::LocalUserMigrated (1408 bytes): the identity an account migration carries.
// A passcode is never stored, only its hash: SHA-256 of the passcode followed by the salt
// "Tkq7-Zvh", the same on every device of the account.
//
// Threads: values and pure functions.
// On failure: as each function says.
#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_block.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace osn
{
static_assert(std::endian::native == std::endian::little, "the records are read as they lie");

constexpr char HASH_SALT[8] = {'T', 'k', 'q', '7', '-', 'Z', 'v', 'h'};
constexpr uint32_t ROOT_SEED_SIZE = 28;
constexpr osn_view VIEW_NONE = -1;
// Added to the network time of a save to give a credential's expiry: about 192 days.
constexpr int64_t CREDENTIAL_LIFETIME = 16'560'000'000'000;
constexpr uint32_t MIGRATED_PASSCODES_MAX = 32;

// False only when the digest cannot be made.
bool HashPasscode(const rt::String_Ref& passcode, HashValue& out);

#pragma pack(push, 1)
struct ProtectedView
{
    uint8_t seed[ROOT_SEED_SIZE];
    osn_view view;
    ~ProtectedView() { ext::ipp::SecureWipe(seed, sizeof(seed)); }
};
static_assert(sizeof(ProtectedView) == 30);
// A chunk may open to this view number yet name no view.
constexpr uint16_t PROTECTED_VIEW_INVALID = 0xFFFF;

struct LocalViewPasscode
{
    HashValue hash;
    int64_t time;
    osn_view view;
};
static_assert(sizeof(LocalViewPasscode) == 42);

struct LocalUserCredential
{
    int64_t expiry;
    int32_t index;
    HashValue hash;
    uint8_t seed[ROOT_SEED_SIZE];
    osn_view view;
    ~LocalUserCredential() { ext::ipp::SecureWipe(seed, sizeof(seed)); }
};
static_assert(sizeof(LocalUserCredential) == 74);

struct LocalUserIntro
{
    uint8_t address[32];
    int64_t created;
    int64_t latest_sign_in;
};
static_assert(sizeof(LocalUserIntro) == 48);

struct LocalUserMigrated
{
    uint8_t address[32];
    uint8_t seed[ROOT_SEED_SIZE];
    osn_view view;
    uint16_t count;
    LocalViewPasscode passcodes[MIGRATED_PASSCODES_MAX];
    ~LocalUserMigrated() { ext::ipp::SecureWipe(seed, sizeof(seed)); }
};
static_assert(sizeof(LocalUserMigrated) == 1408);
#pragma pack(pop)

// The passcode records of a contact database image: the count as u16 at offset 20, the records
// from offset 22. Usable only when the image is longer than 64 bytes, holds 42 x count + 64 bytes
// and count is not 0; false (and no records) otherwise.
constexpr uint32_t PASSCODE_SECTION_COUNT_AT = 20;
bool ParsePasscodeSection(const void* image, uint64_t len, std::vector<LocalViewPasscode>& out);

// A record received from another device: exactly 1408 bytes and at most 32 passcode records, the
// count checked before any record is read. False leaves out zeroed.
bool ParseMigratedRecord(const void* bytes, uint64_t len, LocalUserMigrated& out);
} // namespace osn
