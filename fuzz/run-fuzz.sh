#!/bin/sh
# Builds the libFuzzer targets (the settings loader and the service program's
# switch parser) with clang, ASan and UBSan, and runs each for a bounded time
# (seconds each; default 60):
#
#   fuzz/run-fuzz.sh [SECONDS [TARGET...]]     TARGET: settings, switches
#
# Programs, corpora and crash inputs go to LINTRA_FUZZ_DIR/TARGET (default
# build/fuzz in the tree). A crash, a sanitizer report, a broken rule or a
# hang (an input that takes more than 10 s) ends it with a non-zero exit code.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${LINTRA_FUZZ_DIR:-$root/build/fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift
CXX=${LINTRA_FUZZ_CXX:-clang++-14}

# fuzz NAME MAX_LEN SOURCE...: builds fuzz/NAME_fuzz.cpp with the sources
# and runs it on its corpus; new inputs go to the first corpus folder, the
# seeds in fuzz/NAME-seeds are only read.
fuzz() {
    name=$1 maxlen=$2
    shift 2
    dir="$out/$name"
    mkdir -p "$dir/corpus"
    "$CXX" -std=c++20 -O1 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -Wall -Wextra -I"$root" \
        "$root/fuzz/${name}_fuzz.cpp" "$@" \
        "$root/platform/text.cpp" "$root/platform/linux/text_linux.cpp" \
        -licui18n -licuuc \
        -o "$dir/${name}_fuzz"
    "$dir/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$maxlen" -artifact_prefix="$dir/" -print_final_stats=1 \
        "$dir/corpus" "$root/fuzz/${name}-seeds"
}

targets=${*:-settings switches}
for target in $targets; do
    case $target in
    settings)
        fuzz settings 8192 "$root/settings/inimodel.cpp" "$root/settings/inifile.cpp" \
            "$root/settings/valuerules.cpp" "$root/settings/ports.cpp" \
            "$root/platform/textfile.cpp" \
            "$root/platform/linux/file_linux.cpp" ;;
    switches)
        fuzz switches 4096 "$root/service/switches.cpp" ;;
    *)
        echo "run-fuzz: no target $target (settings, switches)" >&2
        exit 2 ;;
    esac
done
