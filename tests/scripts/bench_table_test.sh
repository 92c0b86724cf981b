#!/usr/bin/env bash
# Runs scripts/bench-table over a small planted result file and compares the table it prints.
#   bench_table_test.sh PATH_TO_BENCH_TABLE
set -uo pipefail
table="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Three repetitions of a pair (median 20 against 40, in microseconds for the peer), a case with two
# peers and arguments, a real-time and a manually timed case whose CPU time must be ignored, a peer
# without our side, an aggregate row and a failed run that must not count. A second program holds
# a pair of the same name, which is its own row, and a load tool's run of fixed length whose rates
# (requests_per_s) are compared, not its times; a rate on our side alone leaves the pair on time.
# Cases of ours without a peer are rows of their own, by their rate where they report one (the
# median of three), else by their time, with no ratio.
cat >"$dir/a.json" <<'JSON'
{"benchmarks": [
 {"name": "Parse_Quorvel", "run_name": "Parse_Quorvel", "run_type": "iteration", "cpu_time": 10, "real_time": 1, "time_unit": "ns"},
 {"name": "Parse_Quorvel", "run_name": "Parse_Quorvel", "run_type": "iteration", "cpu_time": 30, "real_time": 1, "time_unit": "ns"},
 {"name": "Parse_Quorvel", "run_name": "Parse_Quorvel", "run_type": "iteration", "cpu_time": 20, "real_time": 1, "time_unit": "ns"},
 {"name": "Parse_FromChars", "run_name": "Parse_FromChars", "run_type": "iteration", "cpu_time": 0.04, "real_time": 1, "time_unit": "us"},
 {"name": "Parse_Quorvel_median", "run_name": "Parse_Quorvel", "run_type": "aggregate", "cpu_time": 999, "real_time": 999, "time_unit": "ns"},
 {"name": "Lookup_Quorvel/100", "run_name": "Lookup_Quorvel/100", "run_type": "iteration", "cpu_time": 3, "real_time": 3, "time_unit": "ns"},
 {"name": "Lookup_AbslFlatHashMap/100", "run_name": "Lookup_AbslFlatHashMap/100", "run_type": "iteration", "cpu_time": 4, "real_time": 4, "time_unit": "ns"},
 {"name": "Lookup_StdUnorderedMap/100", "run_name": "Lookup_StdUnorderedMap/100", "run_type": "iteration", "cpu_time": 6, "real_time": 6, "time_unit": "ns"},
 {"name": "Lookup_StdUnorderedMap/200", "run_name": "Lookup_StdUnorderedMap/200", "run_type": "iteration", "cpu_time": 6, "real_time": 6, "time_unit": "ns"},
 {"name": "Read_Quorvel/real_time/threads:2", "run_name": "Read_Quorvel/real_time/threads:2", "run_type": "iteration", "cpu_time": 100, "real_time": 2, "time_unit": "ms"},
 {"name": "Read_SharedMutex/real_time/threads:2", "run_name": "Read_SharedMutex/real_time/threads:2", "run_type": "iteration", "cpu_time": 1, "real_time": 8, "time_unit": "ms"},
 {"name": "Move_Quorvel/manual_time", "run_name": "Move_Quorvel/manual_time", "run_type": "iteration", "cpu_time": 1, "real_time": 30, "time_unit": "ms"},
 {"name": "Move_Tcp/manual_time", "run_name": "Move_Tcp/manual_time", "run_type": "iteration", "cpu_time": 50, "real_time": 10, "time_unit": "ms"},
 {"name": "Scale_Quorvel/500", "run_name": "Scale_Quorvel/500", "run_type": "iteration", "cpu_time": 26, "real_time": 90, "time_unit": "ms", "lookups_per_s": 1900},
 {"name": "Scale_Quorvel/500", "run_name": "Scale_Quorvel/500", "run_type": "iteration", "cpu_time": 20, "real_time": 90, "time_unit": "ms", "lookups_per_s": 2500},
 {"name": "Scale_Quorvel/500", "run_name": "Scale_Quorvel/500", "run_type": "iteration", "cpu_time": 24, "real_time": 90, "time_unit": "ms", "lookups_per_s": 2100},
 {"name": "Alone_Quorvel", "run_name": "Alone_Quorvel", "run_type": "iteration", "cpu_time": 7, "real_time": 1, "time_unit": "us"},
 {"name": "Write_Quorvel", "run_name": "Write_Quorvel", "run_type": "iteration", "error_occurred": true, "cpu_time": 1, "real_time": 1, "time_unit": "ns"},
 {"name": "Write_RapidJson", "run_name": "Write_RapidJson", "run_type": "iteration", "cpu_time": 5, "real_time": 5, "time_unit": "ns"}
]}
JSON

cat >"$dir/server.json" <<'JSON'
{"context": {"executable": "build/bench/bench/server_bench"},
 "benchmarks": [
 {"name": "Parse_Quorvel", "run_name": "Parse_Quorvel", "run_type": "iteration", "cpu_time": 90, "real_time": 1, "time_unit": "ns"},
 {"name": "Parse_FromChars", "run_name": "Parse_FromChars", "run_type": "iteration", "cpu_time": 30, "real_time": 1, "time_unit": "ns"},
 {"name": "Wrk_Quorvel/manual_time", "run_name": "Wrk_Quorvel/manual_time", "run_type": "iteration", "cpu_time": 1, "real_time": 3, "time_unit": "s", "requests_per_s": 30000},
 {"name": "Wrk_Quorvel/manual_time", "run_name": "Wrk_Quorvel/manual_time", "run_type": "iteration", "cpu_time": 1, "real_time": 3, "time_unit": "s", "requests_per_s": 36000},
 {"name": "Wrk_Quorvel/manual_time", "run_name": "Wrk_Quorvel/manual_time", "run_type": "iteration", "cpu_time": 1, "real_time": 3, "time_unit": "s", "requests_per_s": 1000},
 {"name": "Wrk_Beast/manual_time", "run_name": "Wrk_Beast/manual_time", "run_type": "iteration", "cpu_time": 1, "real_time": 3, "time_unit": "s", "requests_per_s": 25000},
 {"name": "Get_Quorvel", "run_name": "Get_Quorvel", "run_type": "iteration", "cpu_time": 6, "real_time": 1, "time_unit": "us", "requests_per_s": 5},
 {"name": "Get_Curl", "run_name": "Get_Curl", "run_type": "iteration", "cpu_time": 3, "real_time": 1, "time_unit": "us"}
]}
JSON

cat >"$dir/expected" <<'TABLE'
| program      | case                     | peer            | compared       | ours    | peer's | ours / peer |
|--------------|--------------------------|-----------------|----------------|---------|--------|-------------|
| a            | Parse                    | FromChars       | time           | 20 ns   | 40 ns  | 0.50        |
| a            | Lookup/100               | AbslFlatHashMap | time           | 3 ns    | 4 ns   | 0.75        |
| a            | Lookup/100               | StdUnorderedMap | time           | 3 ns    | 6 ns   | 0.50        |
| a            | Read/real_time/threads:2 | SharedMutex     | time           | 2 ms    | 8 ms   | 0.25        |
| a            | Move/manual_time         | Tcp             | time           | 30 ms   | 10 ms  | 3.00        |
| a            | Scale/500                | -               | lookups_per_s  | 2.1 k/s | -      | -           |
| a            | Alone                    | -               | time           | 7 us    | -      | -           |
| server_bench | Parse                    | FromChars       | time           | 90 ns   | 30 ns  | 3.00        |
| server_bench | Wrk/manual_time          | Beast           | requests_per_s | 30 k/s  | 25 k/s | 1.20        |
| server_bench | Get                      | Curl            | time           | 6 us    | 3 us   | 2.00        |
TABLE

"$table" "$dir/a.json" "$dir/server.json" >"$dir/actual"
if ! diff -u "$dir/expected" "$dir/actual"; then
  echo "bench-table printed another table"
  exit 1
fi
