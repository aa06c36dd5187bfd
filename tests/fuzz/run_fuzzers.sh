#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz for SECONDS (default 20) each on a copy
# of its seed corpus in tests/fuzz/corpus, in a scratch directory.  Any crash,
# leak or sanitizer report fails the run (status 1) and keeps the input that
# caused it in the scratch directory, whose path is printed.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
build=build/fuzz
scratch=$(mktemp -d "${TMPDIR:-/tmp}/gtps_fuzz_XXXXXX")
status=0
for target in treesets constraints cmdline; do
    mkdir -p "$scratch/$target/found" "$scratch/$target/work"
    echo "== fuzz_$target for ${seconds}s"
    if ! (cd "$scratch/$target/work" &&
          ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          "$OLDPWD/$build/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -close_fd_mask=3 \
              -artifact_prefix="$scratch/$target/" "$scratch/$target/found" "$OLDPWD/tests/fuzz/corpus/$target" \
              >"$scratch/$target/log" 2>&1); then
        echo "fuzz_$target found a fault; log and input in $scratch/$target:"
        tail -n 40 "$scratch/$target/log"
        status=1
    else
        tail -n 1 "$scratch/$target/log"
    fi
done
if [ "$status" -eq 0 ]; then rm -rf "$scratch"; fi
exit "$status"
