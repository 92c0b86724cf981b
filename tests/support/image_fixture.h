#pragma once
// Reads a committed image fixture of the codec tests.
#include "tests/support/temp_folder.h"

#include <string>

namespace testing_support
{
inline std::string LoadImageFixture(const std::string& name)
{
    return ReadAll(std::string(QUORVEL_TESTS_DIR) + "/Nubo/core/ext/ipp/fixtures/" + name);
}
} // namespace testing_support
