#include "qmx_vyra/src/base/generated_avatar.h"

#include "qmx_net/src/mrc/mrc_identicon.h"

#include <cstring>

namespace osn::osn_miscellaneous
{
bool is_generated_by_osn(const void* data, size_t n)
{
    // Every identicon shares its head and tail, so any one of them holds both.
    static const rt::String sample = []
    {
        rt::String image;
        jxq::MrcIdenticon(1, image, 0);
        return image;
    }();
    constexpr size_t head = jxq::IDENTICON_HEAD_SIZE, tail = jxq::IDENTICON_TAIL_SIZE;
    const auto* bytes = static_cast<const char*>(data);
    return n > head + tail && sample.GetLength() >= head + tail &&
           std::memcmp(bytes, sample.Begin(), head) == 0 &&
           std::memcmp(bytes + n - tail, sample.End() - tail, tail) == 0;
}
} // namespace osn::osn_miscellaneous
