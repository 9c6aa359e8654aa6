#!/bin/sh
# tnmodel's commands end to end: a complete file verifies, a file missing a
# tensor or a model does not, a malformed one does not, dump names the
# missing tensor. Files go to a temporary folder removed at the end.
set -eu
tn=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tn" write "$dir/full.tnm" --fill random --seed 3
"$tn" verify "$dir/full.tnm"
"$tn" write "$dir/skip.tnm" --skip dn.smooth
if "$tn" verify "$dir/skip.tnm"; then echo "incomplete file verified"; exit 1; fi
"$tn" dump "$dir/skip.tnm" | grep -q -- "-dn.smooth"
"$tn" write "$dir/lvl.tnm" --models lvl --fill constant=0.5
if "$tn" verify "$dir/lvl.tnm"; then echo "file of one model verified"; exit 1; fi
head -c 100 "$dir/full.tnm" > "$dir/cut.tnm"
if "$tn" verify "$dir/cut.tnm"; then echo "truncated file verified"; exit 1; fi
echo ok
