#pragma once
// Identicons: the generated avatars of addresses, drawn over one process-wide background level
// (0 to 255, 255 at start); below 120 the pages draw them on a dark theme.
// Threads: any; the background is an atomic value.
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/base/contact_base.h"

namespace osn
{
// Clamped to 0..255.
void SetIdenticonBackground(int background);
int GetIdenticonBackground();
bool GetIdenticonDarkTheme();
void Identicon(uint32_t seed, rt::String& out);
// Seeded with the CRC-32 of the address.
void Identicon(const ContactAddress& address, rt::String& out);
} // namespace osn
