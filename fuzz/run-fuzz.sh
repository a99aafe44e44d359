#!/bin/sh
# Builds both libFuzzer targets (the settings loader and the service
# program's switch parser) with clang, ASan and UBSan, and runs each for a
# bounded time (seconds each; default 60):
#
#   fuzz/run-fuzz.sh [SECONDS]
#
# Programs, corpora and crash inputs go to LINTRA_FUZZ_DIR (default build/
# fuzz in the tree). A crash, a sanitizer report, a broken rule or a hang
# (an input that takes more than 10 s) ends it with a non-zero exit code.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${LINTRA_FUZZ_DIR:-$root/build/fuzz}
seconds=${1:-60}
CXX=${LINTRA_FUZZ_CXX:-clang++-14}

LINTRA_FUZZ_DIR="$out/settings" sh "$root/fuzz/run-settings-fuzz.sh" "$seconds"

mkdir -p "$out/switches/corpus"
"$CXX" -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Wall -Wextra -I"$root" \
    "$root/fuzz/switches_fuzz.cpp" \
    "$root/service/switches.cpp" \
    "$root/platform/text.cpp" \
    "$root/platform/posix/text_posix.cpp" \
    -licui18n -licuuc \
    -o "$out/switches/switches_fuzz"
exec "$out/switches/switches_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -artifact_prefix="$out/switches/" -print_final_stats=1 \
    "$out/switches/corpus" "$root/fuzz/switches-seeds"
