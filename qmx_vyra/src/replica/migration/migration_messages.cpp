/*
 * Tells migration messages apart by their first byte and exact length, and fits two variable-sized
 * things into fixed fields: the account's name in an announce and the view entries of a contact
 * database image. The functions keep no state between calls.
 */
#include "qmx_vyra/src/replica/migration/migration_messages.h"

#include <algorithm>
#include <cstring>

namespace osn
{
namespace
{
constexpr uint32_t IMAGE_VIEWS_AT = PASSCODE_SECTION_COUNT_AT + 2;

uint32_t LengthOf(uint8_t type)
{
    switch(type)
    {
    case MIGRATION_ANNOUNCE: return sizeof(MigrationAnnounce);
    case MIGRATION_MODE: return sizeof(MigrationModeReply);
    case MIGRATION_PASSCODE: return sizeof(MigrationPasscode);
    case MIGRATION_RECORD: return sizeof(MigrationRecord);
    case MIGRATION_RESULT: return sizeof(MigrationResult);
    default: return 0;
    }
}
} // namespace

uint8_t MigrationMessageTypeOf(const uint8_t* data, uint32_t length)
{
    // The length is tested first, so an empty message is never read; an unknown type has length 0,
    // which no non-empty message matches.
    return length && LengthOf(data[0]) == length ? data[0] : 0;
}

void SetAnnouncedName(MigrationAnnounce& out, const std::string& name)
{
    // A two-byte character at bytes 63 and 64 moves the cut from 64 back to 63.
    size_t length = std::min<size_t>(name.size(), MIGRATION_NAME_MAX);
    // Back over continuation bytes, so the cut falls before a character's first byte.
    if(length < name.size())
        while(length > 0 && (uint8_t(name[length]) & 0xC0) == 0x80)
            length--;
    std::memset(out.name, 0, sizeof(out.name));
    std::memcpy(out.name, name.data(), length);
}

std::string AnnouncedName(const MigrationAnnounce& message)
{
    const char* end = static_cast<const char*>(std::memchr(message.name, 0, MIGRATION_NAME_MAX));
    return std::string(message.name, end ? size_t(end - message.name) : MIGRATION_NAME_MAX);
}

void CopyImageViews(const std::string& image, LocalUserMigrated& record)
{
    record.view = 0;
    record.count = 0;
    if(image.size() < IMAGE_VIEWS_AT)
        return;
    uint16_t claimed;
    std::memcpy(&claimed, image.data() + PASSCODE_SECTION_COUNT_AT, sizeof(claimed));
    // Whole entries only: 100 bytes after the count hold two of 42 bytes, so a claimed 5 copies 2.
    const size_t inside = (image.size() - IMAGE_VIEWS_AT) / sizeof(LocalViewPasscode);
    const size_t count = std::min<size_t>({claimed, inside, MIGRATED_PASSCODES_MAX});
    std::memcpy(static_cast<void*>(record.passcodes), image.data() + IMAGE_VIEWS_AT,
                count * sizeof(LocalViewPasscode));
    record.count = uint16_t(count);
}
} // namespace osn
