#pragma once
// Moved to tests/support/; this name stays only until the last tests that include it point there.
#include "tests/support/loopback.h"
