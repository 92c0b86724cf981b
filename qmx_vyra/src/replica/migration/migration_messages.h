#pragma once
// The five messages of the account-migration tunnel (packed, little-endian; the first byte is the
// type, and a message of another length than its type's is no message):
// 1 announce (old -> new, 163 bytes): mode, the account's address, public-data key, private-info
//   key and name (UTF-8, at most 64 bytes, zero-filled within 65);
// 2 mode (new -> old, 34): the mode as the new device corrects it, the address;
// 3 passcode (old -> new, 67): the address, the old device's current view and its passcode hash;
// 4 record (old -> new, 1409): the 1408-byte migrated account (local_user_records.h);
// 5 result (both, 2): 1 success, 0 failure.
// Also how an account's contact database image hands its views to a migrated record.
//
// Threads: values and pure functions.
// On failure: the readers answer false and leave nothing to use.
#include "qmx_vyra/src/nodes/local_user_records.h"

#include <cstdint>
#include <string>

namespace osn
{
enum MigrationMessageType : uint8_t
{
    MIGRATION_ANNOUNCE = 1,
    MIGRATION_MODE = 2,
    MIGRATION_PASSCODE = 3,
    MIGRATION_RECORD = 4,
    MIGRATION_RESULT = 5,
};

constexpr uint32_t MIGRATION_NAME_FIELD = 65;
constexpr uint32_t MIGRATION_NAME_MAX = MIGRATION_NAME_FIELD - 1;

#pragma pack(push, 1)
struct MigrationAnnounce
{
    uint8_t type;
    uint8_t mode;
    uint8_t address[32];
    uint8_t public_data[32];
    uint8_t private_info[32];
    char name[MIGRATION_NAME_FIELD];
};
static_assert(sizeof(MigrationAnnounce) == 163);

struct MigrationModeReply
{
    uint8_t type;
    uint8_t mode;
    uint8_t address[32];
};
static_assert(sizeof(MigrationModeReply) == 34);

struct MigrationPasscode
{
    uint8_t type;
    uint8_t address[32];
    uint16_t view;
    HashValue hash;
};
static_assert(sizeof(MigrationPasscode) == 67);

struct MigrationRecord
{
    uint8_t type;
    LocalUserMigrated record;
};
static_assert(sizeof(MigrationRecord) == 1409);

struct MigrationResult
{
    uint8_t type;
    uint8_t ok;
};
static_assert(sizeof(MigrationResult) == 2);
#pragma pack(pop)

// The message's type when its length is its type's; 0 otherwise.
uint8_t MigrationMessageTypeOf(const uint8_t* data, uint32_t length);

// The name cut to 64 bytes without splitting a UTF-8 character, zero-filled.
void SetAnnouncedName(MigrationAnnounce& out, const std::string& name);
// The text before the first zero, at most 64 bytes.
std::string AnnouncedName(const MigrationAnnounce& message);

// Copies the views of an unpacked contact database image (the count as u16 at offset 20, 42-byte
// entries from offset 22) into the record: view 0, and only the entries that lie inside the image,
// at most the record's 32, whatever count the image claims.
void CopyImageViews(const std::string& image, LocalUserMigrated& record);
} // namespace osn
