#!/usr/bin/env bash
# The examples of a manual page, run as written in an empty directory with the programs
# built here first on PATH: every line must succeed and every file the examples name
# with -o must exist afterwards.
#
#   man_examples_test.sh PROGRAM_DIR MANUAL_PAGE
set -euo pipefail

program_dir=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The lines between .EX and .EE in the EXAMPLES section, with roff's escapes undone.
sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page" |
  sed -n '/^\.EX/,/^\.EE/p' | grep -v '^\.E[XE]' |
  sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/^\\&//' > "$work/examples.sh"
if [ ! -s "$work/examples.sh" ]; then
  echo "no examples in $page" >&2
  exit 1
fi

cd "$work"
mkdir run && cd run
if ! PATH="$program_dir:$PATH" timeout 120 bash -euo pipefail ../examples.sh; then
  echo "the examples of $page failed:" >&2
  cat ../examples.sh >&2
  exit 1
fi
for output in $(grep -oE -- '-o [^ ]+' ../examples.sh | cut -d' ' -f2); do
  if [ ! -s "$output" ]; then
    echo "the examples did not write $output" >&2
    exit 1
  fi
done
echo "the examples of $(basename "$page") ran"
