#include "qmx_net/src/dht/mwc_generator.h"

#include "Nubo/core/os/objc_wrap.h"

#include <random>

namespace jxq::_details
{
uint32_t SystemRandomSeed()
{
    uint32_t seed;
    if(_objc_randomize(&seed, sizeof(seed)))
        return seed;
    // No kernel randomness: the library's own entropy source still keeps two nodes apart.
    return std::random_device()();
}
} // namespace jxq::_details
