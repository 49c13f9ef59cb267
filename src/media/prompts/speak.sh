#!/bin/sh
# Speaks one prompt of the table into a WAV file as the media engine plays
# it best: mono, 8000 samples a second, 16-bit PCM.
#
#     speak.sh <espeak-ng voice> <file with the sentence> <WAV file>
#
# The silence before and after the words is cut, and a short pause is
# added at the end, so that prompts played one after the other ("you have",
# "one", "new", "message") sound like one sentence. The file appears under
# its name only once it is complete.
set -eu
voice=$1
text=$2
out=$3
part="$out.part"
spoken="$out.speech.wav"
trap 'rm -f "$part" "$spoken"' EXIT
espeak-ng -v "$voice" -s 150 -f "$text" -w "$spoken"
sox -V1 "$spoken" -t wav -r 8000 -c 1 -b 16 -e signed-integer "$part" \
    silence 1 0.01 -50d reverse silence 1 0.01 -50d reverse \
    highpass 120 norm -4 pad 0.02 0.15
mv -f "$part" "$out"
