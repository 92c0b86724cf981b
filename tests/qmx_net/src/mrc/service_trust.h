#pragma once
// The cloud service stand-ins' certificates (TestPki) are trusted by every HTTPS client of the
// test process: the process-wide client reads its trust once, when it is made, and a relay
// swarm's Init may make it before a test makes its stand-in.
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

namespace mrc_test
{
class ServiceTrust : public testing::Environment
{
public:
    void SetUp() override { testing_support::TestPki::Get(); }
};

inline testing::Environment* const service_trust = testing::AddGlobalTestEnvironment(new ServiceTrust);
} // namespace mrc_test
