#pragma once
// A step of a benchmark's setup that must succeed for the measurement to mean anything: a failure
// ends the program naming the step, instead of timing work on a store or archive that is not there.
#include <cstdio>
#include <cstdlib>

namespace testing_support
{
inline void RequireSetup(bool done, const char* step)
{
    if(done)
        return;
    std::fprintf(stderr, "benchmark setup failed: %s\n", step);
    std::abort();
}
} // namespace testing_support
