#!/bin/sh
# tnmodel's commands end to end: a complete file verifies, a file missing a
# tensor or a model does not, a malformed one does not, dump names the
# missing tensor; speech takes a trained pre-denoiser image of exactly its
# buffer's size (671184 bytes) and refuses any other size, writing nothing.
# Files go to a temporary folder removed at the end.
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
"$tn" speech "$dir/speech.tnm"
head -c 671184 /dev/zero > "$dir/dn.img"
"$tn" speech "$dir/dn.tnm" --denoiser "$dir/dn.img"
"$tn" verify "$dir/dn.tnm"
if cmp -s "$dir/speech.tnm" "$dir/dn.tnm"; then echo "denoiser image not written"; exit 1; fi
head -c 671180 /dev/zero > "$dir/short.img"
rc=0; "$tn" speech "$dir/short.tnm" --denoiser "$dir/short.img" 2>/dev/null || rc=$?
if [ "$rc" -ne 1 ] || [ -e "$dir/short.tnm" ]; then echo "short denoiser image accepted ($rc)"; exit 1; fi
echo ok
