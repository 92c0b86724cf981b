#!/usr/bin/env bash
# Runs scripts/check-layers over small planted trees: each case writes a few files (path and the
# one header it includes, which the case also creates) and says whether the check must pass.
#   check_layers_test.sh PATH_TO_CHECK_LAYERS
set -uo pipefail
check="$1"

# expected | file | what it includes | what a failure's message must name
cases=(
  "pass | Nubo/core/os/a.h | Nubo/core/rt/b.h |"
  "fail | Nubo/core/rt/b.h | Nubo/core/os/a.h | Nubo/core/rt/b.h:1: includes Nubo/core/os/a.h"
  "fail | Nubo/core/rt/b.h | <Nubo/core/os/a.h> | Nubo/core/rt/b.h:1: includes Nubo/core/os/a.h"
  "fail | Nubo/core/rt/b.h | ../os/a.h | Nubo/core/rt/b.h:1: includes Nubo/core/os/a.h"
  "fail | Nubo/core/ext/x.h | Nubo/core/inet/y.h | Nubo/core/ext/x.h:1: includes Nubo/core/inet/y.h"
  "pass | Nubo/core/rt/mem_alloc.cpp | Nubo/core/os/log.h |"
  "pass | Nubo/core/rt/b.h | Nubo/core/os/codec/hex.h |"
  "fail | Nubo/core/os/codec/hex.h | Nubo/core/os/log.h | Nubo/core/os/codec/hex.h:1: includes Nubo/core/os/log.h"
  "pass | Nubo/core/os/archive/z.cpp | Nubo/core/ext/ipp/primitives/crc.h |"
  "fail | Nubo/core/os/archive/z.cpp | Nubo/core/ext/ipp/image.h | z.cpp:1: includes Nubo/core/ext/ipp/image.h"
  "fail | Nubo/core/ext/ipp/primitives/crc.h | Nubo/core/rt/b.h | crc.h:1: includes Nubo/core/rt/b.h"
  "fail | Nubo/core/rt/other.cpp | Nubo/core/os/log.h | Nubo/core/rt/other.cpp:1: includes Nubo/core/os/log.h"
  "fail | qmx_net/src/a.cpp | qmx_vyra/src/b.h | qmx_net/src/a.cpp:1: includes qmx_vyra/src/b.h"
  "pass | qmx_net/src/a.cpp | simple/http/c.h |"
  "fail | qmx_extern_libs/include/simple/c.h | Nubo/core/rt/b.h | simple/c.h:1: includes Nubo/core/rt/b.h"
  "fail | Nubo/core/inet/y.h | simple/c.h | Nubo/core/inet/y.h:1: includes qmx_extern_libs/include/simple/c.h"
  "fail | libpixmorph/p.cpp | Nubo/core/rt/b.h | libpixmorph/p.cpp:1: includes Nubo/core/rt/b.h"
  "pass | tests/Nubo/core/os/a_test.cpp | tests/support/temp_folder.h |"
  "fail | tests/support/helper.h | qmx_net/src/a.h | tests/support/helper.h:1: includes qmx_net/src/a.h"
  "fail | tests/qmx_net/src/a_test.cpp | qmx_vyra/src/b.h | a_test.cpp:1: includes qmx_vyra/src/b.h"
  "fail | newlayer/n.cpp | Nubo/core/rt/b.h | newlayer/n.cpp: its folder has no row"
  "pass | Nubo/core/rt/b.h | <rocksdb/db.h> |"
)

trim() { sed -e 's/^ *//' -e 's/ *$//' <<<"$1"; }

failed=0
for line in "${cases[@]}"; do
  IFS='|' read -r expected file include message <<<"$line"
  expected=$(trim "$expected") file=$(trim "$file") include=$(trim "$include") message=$(trim "$message")
  tree=$(mktemp -d)
  mkdir -p "$tree/$(dirname "$file")"
  case "$include" in
    "<"*) name="${include#<}" name="${name%>}" directive="#include <$name>" ;;
    *) name="$include" directive="#include \"$name\"" ;;
  esac
  echo "$directive" >"$tree/$file"
  # the included header exists, beside the file for a relative name, else below the root or the
  # HTTPS client's include folder; a system header is left to the system
  case "$name" in
    rocksdb/*) ;;
    ../*) mkdir -p "$(dirname "$tree/$(dirname "$file")/$name")" && touch "$tree/$(dirname "$file")/$name" ;;
    simple/*) mkdir -p "$(dirname "$tree/qmx_extern_libs/include/$name")" && touch "$tree/qmx_extern_libs/include/$name" ;;
    *) mkdir -p "$(dirname "$tree/$name")" && touch "$tree/$name" ;;
  esac
  output=$("$check" "$tree" 2>&1)
  status=$?
  rm -rf "$tree"
  if [ "$expected" = pass ] && [ $status -ne 0 ]; then
    echo "FAILED: $file including $include should pass, got: $output"
    failed=1
  elif [ "$expected" = fail ] && { [ $status -eq 0 ] || ! grep -qF -- "$message" <<<"$output"; }; then
    echo "FAILED: $file including $include should fail naming '$message', got (status $status): $output"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "all ${#cases[@]} cases behave"
exit $failed
