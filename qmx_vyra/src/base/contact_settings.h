#pragma once
// The contact book's fixed values, the same in every installation: the dev-team account's
// address and data key, the system-alert account's address and data key (the node's settings),
// the localized names of the two accounts, and the labels of the user's data key pairs. The
// default global swarm, from which the system community is derived, is the node's setting; the
// nonce table is nonce_table.h's.
//
// Three values are secrets of the accounts' older records (the system alert's deprecated shadow
// key, the dev team's shadow key and greeting secret): they are settings, whose defaults are the
// network's values, so that a build or a test can set its own.
//
// Threads: from any thread; SetBuiltInSecrets only while no book runs (start-up, a test's set-up).
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/nodes/lib_api.h"

namespace osn::contact_settings
{
const ContactAddress& DevTeamAddress();
const jxq::PublicKey& DevTeamDataKey();
const ContactAddress& SystemAlertAddress();
const jxq::PublicKey& SystemAlertDataKey();

struct BuiltInSecrets
{
    uint8_t system_alert_shadow_deprecated[32];
    uint8_t dev_team_shadow[32];
    uint8_t dev_team_greeting[32];
};
const BuiltInSecrets& GetBuiltInSecrets();
void SetBuiltInSecrets(const BuiltInSecrets& secrets);

// "System Alerts" / "Система" and "Quorvel Team" / "Quorvel Команда"; a locale above 1 reads
// as locale 0.
rt::String_Ref SystemAlertName(osn_locale locale);
rt::String_Ref DevTeamName(osn_locale locale);

// "PublicData", "PrivateInfo", "KVS4".
rt::String_Ref DataKeyLabel(DataKeyRole role);
} // namespace osn::contact_settings
