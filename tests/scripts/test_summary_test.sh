#!/usr/bin/env bash
# Runs scripts/test-summary over a small planted ctest result file and compares what it prints.
#   test_summary_test.sh PATH_TO_TEST_SUMMARY
set -uo pipefail
summary="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# A passed test, a failed one, two skipped for one reason and one for another (GoogleTest's own
# lines around the reason), a skip without a reason, and a disabled parameterised test whose name
# carries GoogleTest's parameter text.
cat >"$dir/results.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="7" failures="1" disabled="1" skipped="4" time="125">
	<testcase name="A.Passes" status="run"><system-out>[       OK ] A.Passes</system-out></testcase>
	<testcase name="A.Fails" status="fail"><failure message="Failed"/><system-out>boom</system-out></testcase>
	<testcase name="Ns.Two" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/><system-out>[ RUN      ] Ns.Two
tests/x_test.cpp:12: Skipped
network namespaces need root
[  SKIPPED ] Ns.Two (0 ms)</system-out></testcase>
	<testcase name="Ns.One" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/><system-out>tests/x_test.cpp:12: Skipped
network namespaces need root
[  SKIPPED ] Ns.One (0 ms)</system-out></testcase>
	<testcase name="Child.Run" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/><system-out>tests/y_test.cpp:3: Skipped
runs only as the child
of Parent.Test
[  SKIPPED ] Child.Run (0 ms)</system-out></testcase>
	<testcase name="Quiet.Skip" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/><system-out>[  SKIPPED ] Quiet.Skip</system-out></testcase>
	<testcase name="Big/Sim.Runs/500  # GetParam() = 500 nodes" status="disabled"><system-out>Disabled</system-out></testcase>
</testsuite>
XML

cat >"$dir/expected" <<'TEXT'
  7 tests: 1 passed, 1 failed, 4 skipped, 1 disabled (tests ran for 2:05)
    failed: A.Fails
    skipped (2), network namespaces need root: Ns.One, Ns.Two
    skipped (1), no reason given: Quiet.Skip
    skipped (1), runs only as the child of Parent.Test: Child.Run
    disabled (1), named DISABLED_ in their source; run them with --gtest_also_run_disabled_tests: Big/Sim.Runs/500
TEXT

"$summary" "$dir/results.xml" 2 >"$dir/actual"
if ! diff -u "$dir/expected" "$dir/actual"; then
  echo "test-summary printed another summary"
  exit 1
fi
