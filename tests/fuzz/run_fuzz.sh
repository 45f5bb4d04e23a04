#!/bin/sh
# run_fuzz.sh FUZZER SECONDS MAX_LEN WORK SEEDS... [-OPTION...]: fuzzes for SECONDS, with inputs of at
# most MAX_LEN bytes, from seeds kept in WORK, so that what a run finds stays out of the source tree.
# Each SEEDS is a folder of seeds to copy, a program that writes them into the folder it is given, or
# a pattern of files to copy where there are any (the documents a package installs: seeds as large
# as real ones, taken from the machine and never kept in the source tree). Each -OPTION goes to the
# fuzzer as it is (-dict=FILE).
set -eu
fuzzer=$1 seconds=$2 max_len=$3 work=$4
shift 4
rm -rf "$work"
mkdir -p "$work"
count=$#
while [ "$count" -gt 0 ]; do
    source=$1
    shift
    count=$((count - 1))
    case $source in
    -*) set -- "$@" "$source" ;;  # kept, for the fuzzer
    *)
        if [ -d "$source" ]; then
            cp -r "$source"/. "$work"
        elif [ -f "$source" ] && [ -x "$source" ]; then
            "$source" "$work"
        else
            # A pattern, expanded here; one that matches nothing stays as it is, and is no file.
            for file in $source; do
                if [ -f "$file" ]; then cp "$file" "$work"; fi
            done
        fi
        ;;
    esac
done
exec "$fuzzer" -max_total_time="$seconds" -timeout=5 -max_len="$max_len" "$@" "$work"
