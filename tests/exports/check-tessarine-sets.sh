#!/usr/bin/env bash
# The library's Tessarine_* names are two sets that share a prefix: the
# speech SDK's entry points and the neural codec's (model loading, decoder,
# encoder, codec version). Fails when an exported Tessarine_* name is in
# neither set, when a name of either set is not exported or not in
# exports.list, and when the codec's module marks for export anything but
# the codec's set (so nothing else of the codec leaks out).
#   check-tessarine-sets.sh <libAudioEngine.so> <exports.list> <libqix_speechcodec.a>
set -euo pipefail
lib=$1
list=$2
codec_archive=$3

sdk="Tessarine_Initialize Tessarine_Destroy Tessarine_ReInitializeMode Tessarine_ReInitializeModeEx
Tessarine_Process_Block Tessarine_Process_Block_Vad Tessarine_Process_Block_FP Tessarine_Process_Block_FP_Vad
Tessarine_SelectQuality Tessarine_SelectAudioPath Tessarine_Current_Mode Tessarine_Current_Features
Tessarine_Current_Network Tessarine_BypassState Tessarine_Enable_TxBwe Tessarine_Enable_SNR Tessarine_SNR
Tessarine_Signal_Magnitude Tessarine_Frame_SNR Tessarine_Frame_SignalSq Tessarine_Frame_OutputSq
Tessarine_Frame_NoiseSq Tessarine_FarTalker_Detection Tessarine_Get_Latency Tessarine_Version
Tessarine_DenoiseVersion Tessarine_Set_Switching_Thresholds Tessarine_Enable_AGC Tessarine_Enable_AGC2
Tessarine_Disable_AGC Tessarine_Disable_SNR Tessarine_Speech_Magnitude Tessarine_Noise_Magnitude
Tessarine_GetFrequencyDistribution Tessarine_GetSpeakerSpeechActivity Tessarine_GetSpeakerNoiseLevel
Tessarine_VadState Tessarine_Reset_FT_Detection Tessarine_PowerAdjustment Tessarine_Reset_Audio_Pipeline
Tessarine_ShockBnrEna"
codec="Tessarine_Load_Model Tessarine_Load_Model_File
Tessarine_Decoder_Initialize Tessarine_Decoder_Destroy Tessarine_Decoder_PurgeAudio
Tessarine_Decoder_Process_Block Tessarine_Decoder_Process_Block_FP Tessarine_Decoder_Version
Tessarine_Codec_Version
Tessarine_Encoder_Initialize Tessarine_Encoder_Destroy Tessarine_Encoder_PurgeAudio
Tessarine_Encoder_Process_Block Tessarine_Encoder_Process_Block_FP Tessarine_Encoder_LookUp
Tessarine_Encoder_Level Tessarine_Encoder_Version"

words() { tr -s '[:space:]' '\n' | grep -v '^$' | LC_ALL=C sort -u; }
sdk_set=$(printf '%s\n' "$sdk" | words)
codec_set=$(printf '%s\n' "$codec" | words)
both=$(printf '%s\n%s\n' "$sdk_set" "$codec_set" | LC_ALL=C sort)
exported=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | grep '^Tessarine_' |
           LC_ALL=C sort -u || true)
listed=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep '^Tessarine_' | LC_ALL=C sort -u || true)
marked=$(readelf -sW "$codec_archive" |
         awk '$5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" && ($4 == "FUNC" || $4 == "OBJECT") { print $8 }' |
         LC_ALL=C sort -u)

status=0
report() {  # <title> <names>
  if [ -n "$2" ]; then
    echo "$1:"
    printf '%s\n' "$2" | sed 's/^/  /'
    status=1
  fi
}
report "in both sets" "$(printf '%s\n' "$both" | uniq -d)"
report "exported Tessarine_* names of neither set" \
  "$(LC_ALL=C comm -23 <(printf '%s\n' "$exported") <(printf '%s\n' "$both" | uniq))"
report "names of the two sets not exported" \
  "$(LC_ALL=C comm -13 <(printf '%s\n' "$exported") <(printf '%s\n' "$both" | uniq))"
report "names of the two sets not in $list" \
  "$(LC_ALL=C comm -13 <(printf '%s\n' "$listed") <(printf '%s\n' "$both" | uniq))"
report "marked for export by the codec but not its entry points" \
  "$(LC_ALL=C comm -23 <(printf '%s\n' "$marked") <(printf '%s\n' "$codec_set"))"
report "codec entry points its module does not mark for export" \
  "$(LC_ALL=C comm -13 <(printf '%s\n' "$marked") <(printf '%s\n' "$codec_set"))"
if [ $status -eq 0 ]; then
  echo "Tessarine_*: $(printf '%s\n' "$sdk_set" | wc -l) of the speech SDK, $(printf '%s\n' "$codec_set" | wc -l) of the codec, nothing else"
fi
exit $status
