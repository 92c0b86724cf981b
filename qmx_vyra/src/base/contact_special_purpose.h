#pragma once
// osn::ContactSpecialPurpose: a greeting anchor (kind 0), the secret behind a connect link: first
// contacts sealed to it reach the user. The anonymous anchor's secret is all zero, which lists it
// under handle -3.
// Threads: as osn::ContactBase.
// On failure: Allocate answers null when memory runs out or no random secret can be had.
#include "qmx_vyra/src/base/contact_base.h"

namespace osn
{
enum SpecialPurpose : uint32_t
{
    SPECIAL_PURPOSE_CONNECT_LINK = 1,
};

// The anonymous anchor's expiry: it is offered for good.
constexpr int64_t ANCHOR_NEVER_EXPIRES = 0x7FFFFFFFFFFF;

#pragma pack(push, 1)
struct ContactSpecialPurpose : ContactBase
{
    uint32_t Purpose;
    int64_t Expiry; // network milliseconds after which the link is no longer offered

    // Modified = created. Without a secret a connect-link anchor gets 32 random bytes.
    static ContactSpecialPurpose* Allocate(SpecialPurpose purpose, int64_t created, int64_t expiry,
                                           const uint8_t* secret = nullptr);
};
#pragma pack(pop)
static_assert(sizeof(ContactSpecialPurpose) == 57);
} // namespace osn
