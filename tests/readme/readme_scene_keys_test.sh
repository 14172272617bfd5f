#!/bin/bash
# README.md's scene key table is the one generate_scene_keys prints; a README whose table
# differs, or has none, fails the check with the way to fix it, and --write fixes it.
#
#   readme_scene_keys_test.sh GENERATOR README
set -u
generator=$1
readme=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! "$generator" --check "$readme"; then
  fail "README.md's table differs from the scene format"
fi

# A default changed by hand: found, and the message says how to write the table again.
sed 's/^| `camera` | `width` | 320 |/| `camera` | `width` | 640 |/' "$readme" > "$scratch/edited.md"
cmp -s "$readme" "$scratch/edited.md" && fail "the edit did not change the copy"
if "$generator" --check "$scratch/edited.md" 2> "$scratch/message"; then
  fail "a changed default passed the check"
fi
grep -q 'differs from src/scene/format/scene_format.h; run `make readme-keys`' "$scratch/message" ||
  fail "unexpected message: $(cat "$scratch/message")"
"$generator" --write "$scratch/edited.md" || fail "--write failed"
cmp -s "$readme" "$scratch/edited.md" || fail "--write did not give README.md's text back"

# A row missing at the end of the table, and a table gone.
grep -v '^| `point` | `r` `g` `b` |' "$readme" > "$scratch/short.md"
"$generator" --check "$scratch/short.md" 2> /dev/null && fail "a missing row passed the check"
grep -v '^| Block | Key |' "$readme" > "$scratch/none.md"
"$generator" --check "$scratch/none.md" 2> "$scratch/message" && fail "no table passed the check"
grep -q 'no scene key table' "$scratch/message" ||
  fail "unexpected message: $(cat "$scratch/message")"
exit $failed
