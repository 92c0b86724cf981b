/*
 * Supplies the book's built-in account values, names and labels. Texts are decoded on first use
 * and kept in function-local statics; the system-alert values and the dev team's data key come
 * from the node's settings instead. The three secrets share one changeable object, which
 * GetBuiltInSecrets exposes and SetBuiltInSecrets overwrites.
 */
#include "qmx_vyra/src/base/contact_settings.h"

#include "qmx_vyra/src/nodes/node_settings.h"

#include <cstdlib>

namespace osn::contact_settings
{
namespace
{
// The dev-team account's public key and its public-data key: records of the network, no secrets.
constexpr const char* DEV_TEAM_ADDRESS = "566WXTGG7GY5FAJQN5ZWV12E2F4PQ1QYZ7XJAAW61TQ2MXTZK4G0";
// The defaults of the secret settings.
constexpr const char* SYSTEM_ALERT_SHADOW_DEPRECATED = "BHVJTP301WQYKRJSYQ8WAXE5KTWJFTQN67S3NSV4D1A6W730C2QG";
constexpr const char* DEV_TEAM_SHADOW = "9FRZTBCFM07BZ3GY70TW1BQ41V4D36H80FJSX5XTZ0BH9SMAQGKG";
constexpr const char* DEV_TEAM_GREETING = "X9CCGS0D5QJ5NSERR8ZZBA779EP4J07TAFVZ1DNXR15JJXV67PM0";

// Two entries per text, locale 0 then locale 1: the system-alert name, then the dev-team name.
constexpr const char* SYSTEM_STRINGS[2][2] = {{"System Alerts", "Система"},
                                              {"Quorvel Team", "Quorvel Команда"}};

// The check runs when a text is first decoded, not at compile time, so a broken one ends the
// process at its first use.
template <typename Block> Block Decoded(const char* text)
{
    Block block;
    if(!block.FromString(rt::String_Ref(text)))
        std::abort(); // a build with a broken setting must not run
    return block;
}

void Fill(uint8_t out[32], const char* text)
{
    // ContactAddress serves here only as a decoder for 32 bytes; the values filled in are keys,
    // not addresses.
    const ContactAddress value = Decoded<ContactAddress>(text);
    std::memcpy(out, value.Bytes, 32);
}

BuiltInSecrets& TheSecrets()
{
    // The language makes this first initialisation happen once even when threads race; it does not
    // guard later writes.
    static BuiltInSecrets secrets = []
    {
        BuiltInSecrets defaults;
        Fill(defaults.system_alert_shadow_deprecated, SYSTEM_ALERT_SHADOW_DEPRECATED);
        Fill(defaults.dev_team_shadow, DEV_TEAM_SHADOW);
        Fill(defaults.dev_team_greeting, DEV_TEAM_GREETING);
        return defaults;
    }();
    return secrets;
}

// text is the row, 0 or 1, and is not checked. Only locale 1 picks the second column, so locale 7
// reads as 0.
rt::String_Ref Localized(int text, osn_locale locale) { return SYSTEM_STRINGS[text][locale == 1 ? 1 : 0]; }
} // namespace

const ContactAddress& DevTeamAddress()
{
    static const ContactAddress address = Decoded<ContactAddress>(DEV_TEAM_ADDRESS);
    return address;
}

const jxq::PublicKey& DevTeamDataKey() { return settings::DevTeamPublicDataKey(); }
const ContactAddress& SystemAlertAddress() { return settings::SystemAlertAddress(); }
const jxq::PublicKey& SystemAlertDataKey() { return settings::SystemAlertPublicDataKey(); }

// The reference is to the live object, so a later SetBuiltInSecrets shows through it.
const BuiltInSecrets& GetBuiltInSecrets() { return TheSecrets(); }
// All three values are replaced together. The defaults are decoded first even if this is the first
// call, so they must be well formed anyway.
void SetBuiltInSecrets(const BuiltInSecrets& secrets) { TheSecrets() = secrets; }

rt::String_Ref SystemAlertName(osn_locale locale) { return Localized(0, locale); }
rt::String_Ref DevTeamName(osn_locale locale) { return Localized(1, locale); }

rt::String_Ref DataKeyLabel(DataKeyRole role)
{
    static constexpr const char* LABELS[] = {"PublicData", "PrivateInfo", "KVS4"};
    // The role is the index itself: the labels must stay in the order of DataKeyRole's values, and
    // a role must be 0, 1 or 2.
    return LABELS[role];
}
} // namespace osn::contact_settings
