#!/bin/sh
# heldout_floors.sh <codec_eval> <model> <floors> <work dir>
# Two clips the codebooks never saw: espeak-ng's en+f4 voice, generated here,
# and a prompt of the held-out recorded speaker (asterisk's French prompts;
# without them a second held-out espeak-ng voice). codec_eval exits 1 when
# the mean segmental SNR or intelligibility falls below the floors. Through
# the entry points: the encoder handle with its pre-denoiser, the decoder
# handle.
set -eu
eval_tool=$1 model=$2 floors=$3 work=$4
mkdir -p "$work"
espeak-ng -v en+f4 -s 150 -w "$work/heldout_en_f4.wav" \
  "Glue the sheet to the dark blue background. It is easy to tell the depth of a well."
second=/usr/share/asterisk/sounds/fr_CA_f_June/conf-usermenu.g722
if [ ! -f "$second" ]; then
  second="$work/heldout_en_us_m7.wav"
  espeak-ng -v en-us+m7 -s 150 -w "$second" "The birch canoe slid on the smooth planks. Rice is often served in round bowls."
fi
exec "$eval_tool" --model "$model" --handles --floor "$floors" "$work/heldout_en_f4.wav" "$second"
