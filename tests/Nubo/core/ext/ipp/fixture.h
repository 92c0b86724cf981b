#pragma once
// Reads a committed image fixture of the codec tests.
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support
{
inline std::string LoadImageFixture(const std::string& name)
{
    std::ifstream in(std::string(QUORVEL_TESTS_DIR) + "/Nubo/core/ext/ipp/fixtures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace testing_support
