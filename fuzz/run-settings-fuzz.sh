#!/bin/sh
# Builds the settings loader's libFuzzer target with clang and runs it for a
# bounded time (seconds; default 60):
#
#   fuzz/run-settings-fuzz.sh [SECONDS]
#
# The program, its growing corpus and any crash input go to
# LINTRA_FUZZ_DIR (default build/fuzz-settings in the tree). A crash, a
# sanitizer report or a broken round trip ends it with a non-zero exit code.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${LINTRA_FUZZ_DIR:-$root/build/fuzz-settings}
seconds=${1:-60}
CXX=${LINTRA_FUZZ_CXX:-clang++-14}

mkdir -p "$out/corpus"
"$CXX" -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Wall -Wextra -I"$root" \
    "$root/fuzz/settings_fuzz.cpp" \
    "$root/settings/inimodel.cpp" \
    "$root/settings/inifile.cpp" \
    "$root/settings/valuerules.cpp" \
    "$root/platform/text.cpp" \
    "$root/platform/posix/text_posix.cpp" \
    "$root/platform/posix/file_posix.cpp" \
    -licui18n -licuuc \
    -o "$out/settings_fuzz"

# New inputs go to the first corpus folder; the seeds are only read.
exec "$out/settings_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="$out/" -print_final_stats=1 \
    "$out/corpus" "$root/fuzz/settings-seeds"
