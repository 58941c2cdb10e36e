#!/bin/bash
# kavrin-diarize with a speaker count: an exact count is what it prints, bounds hold, and a count
# that is no count is refused with the usage (exit 2) rather than guessed.
#   tst_diarize_cli.sh path/to/kavrin-diarize path/to/fixtures
set -u
tool=$1
fixtures=$2
wav=$fixtures/speech/three-voices.wav
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Distinct speaker labels printed for the arguments.
speakers() {
    "$tool" "$@" "$wav" 2>/dev/null | awk '{ print $3 }' | sort -u | wc -l
}

# arguments | least | most
while IFS='|' read -r args least most; do
    # shellcheck disable=SC2086 # the arguments are words on purpose
    n=$(speakers $args)
    if [ "$n" -lt "$least" ] || [ "$n" -gt "$most" ]; then
        fail "'$args' gave $n speakers, expected $least to $most"
    fi
done <<'CASES'
|3|3
--speakers 1|1|1
--speakers 2|2|2
--speakers 3|3|3
--speakers 5|5|5
--max-speakers 2|1|2
--min-speakers 4|4|64
--min-speakers 4 --max-speakers 6|4|6
--min-speakers 2 --max-speakers 4|3|3
CASES

while read -r args; do
    # shellcheck disable=SC2086
    "$tool" $args "$wav" >/dev/null 2>&1
    status=$?
    [ "$status" -eq 2 ] || fail "'$args' exited with $status, expected the usage (2)"
done <<'CASES'
--speakers 0
--speakers two
--speakers -1
--speakers 2x
--min-speakers 3 --max-speakers 2
--speakers
CASES

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "PASS"
