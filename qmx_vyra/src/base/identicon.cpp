/*
 * Keeps one atomic background level and passes it, with a seed, to the picture generator; equal
 * addresses get equal seeds.
 */
#include "qmx_vyra/src/base/identicon.h"

#include "Nubo/core/os/crc.h"
#include "qmx_net/src/mrc/mrc_identicon.h"

#include <algorithm>
#include <atomic>

namespace osn
{
namespace
{
std::atomic<int> g_background{255};
} // namespace

// The clamp lets callers narrow the level to a byte without loss.
void SetIdenticonBackground(int background) { g_background.store(std::clamp(background, 0, 255)); }
int GetIdenticonBackground() { return g_background.load(); }
bool GetIdenticonDarkTheme() { return GetIdenticonBackground() < 120; }

void Identicon(uint32_t seed, rt::String& out) { jxq::MrcIdenticon(seed, out, GetIdenticonBackground()); }

void Identicon(const ContactAddress& address, rt::String& out)
{
    Identicon(os::crc32(address.Bytes, sizeof(address.Bytes), 0), out);
}
} // namespace osn
