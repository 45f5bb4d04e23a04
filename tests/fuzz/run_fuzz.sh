#!/bin/sh
# run_fuzz.sh FUZZER SECONDS SEEDS WORK: fuzzes for SECONDS from a copy of the seeds in SEEDS,
# kept in WORK, so that what a run finds stays out of the source tree.
set -eu
rm -rf "$4"
cp -r "$3" "$4"
exec "$1" -max_total_time="$2" -timeout=5 -max_len=256 "$4"
