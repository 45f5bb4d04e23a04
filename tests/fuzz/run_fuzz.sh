#!/bin/sh
# run_fuzz.sh FUZZER SECONDS MAX_LEN WORK SEEDS: fuzzes for SECONDS, with inputs of at most MAX_LEN
# bytes, from seeds kept in WORK, so that what a run finds stays out of the source tree. SEEDS is
# a folder of seeds to copy, or a program that writes them into the folder it is given.
set -eu
rm -rf "$4"
if [ -d "$5" ]; then
    cp -r "$5" "$4"
else
    mkdir -p "$4"
    "$5" "$4"
fi
exec "$1" -max_total_time="$2" -timeout=5 -max_len="$3" "$4"
