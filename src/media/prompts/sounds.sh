#!/bin/sh
# Makes one of the exchange's tones and sounds with sox, as the media engine
# plays it best: mono, 8000 samples a second, 16-bit PCM.
#
#     sounds.sh <name> <WAV file>
#
# Tones of a language folder: ringback (while the called phone rings) and
# busy; mb_record_menu4b is the pause after each entry of a language menu.
# Sounds of audio_moh: the beep before a recording, the chimes of paging
# and conferences, the gongs, the fax answer tone, the charge ticks, soft
# noise for callers who wait, and the music on hold. The file appears under
# its name only once it is complete.
set -eu
name=$1
out=$2
part="$out.part"
work="$out.notes"
trap 'rm -rf "$part" "$work"' EXIT
make="sox -V1 -n -t wav -r 8000 -c 1 -b 16 -e signed-integer"

# note <file> <seconds> <hz>...: a struck bell-like tone of the frequencies
# (the first loudest) that dies away over its length.
note() {
    file=$1 length=$2
    shift 2
    chain="synth $length sine $1"
    shift
    for f in "$@"; do chain="$chain synth $length sine mix $f"; done
    # shellcheck disable=SC2086
    $make "$file" $chain fade l 0.005 "$length" "$length" gain -n -3
}

# sequence <file> <gain dB> <files...>: the files one after the other.
sequence() {
    file=$1 level=$2
    shift 2
    sox -V1 "$@" -t wav -r 8000 -c 1 -b 16 -e signed-integer "$file" gain -n "$level"
}

case "$name" in
ringback)
    # 440 and 480 Hz, two seconds on and four off.
    $make "$part" synth 2 sine 440 synth 2 sine mix 480 fade q 0.01 2 0.01 gain -n -12 pad 0 4 ;;
busy)
    # 480 and 620 Hz, half a second on and off, four times.
    $make "$part" synth 0.5 sine 480 synth 0.5 sine mix 620 fade q 0.01 0.5 0.01 gain -n -12 pad 0 0.5 repeat 3 ;;
mb_record_menu4b)
    $make "$part" trim 0 0.5 ;;
mb_beep)
    $make "$part" synth 0.4 sine 1000 fade q 0.01 0.4 0.01 gain -n -6 ;;
noise)
    $make "$part" synth 4 pinknoise gain -n -48 ;;
dingdong | dongding | page_begin | page_end | bi_gong1 | bi_gong2)
    mkdir -p "$work"
    note "$work/e5.wav" 0.7 659.26 1318.5
    note "$work/c5.wav" 1.2 523.25 1046.5
    note "$work/g5.wav" 1.2 783.99 1568
    note "$work/e5s.wav" 0.35 659.26 1318.5
    note "$work/c5s.wav" 0.35 523.25 1046.5
    note "$work/g5s.wav" 0.35 783.99 1568
    case "$name" in
    dingdong) sequence "$part" -6 "$work/e5.wav" "$work/c5.wav" ;;
    dongding) sequence "$part" -6 "$work/c5.wav" "$work/g5.wav" ;;
    page_begin) sequence "$part" -6 "$work/c5s.wav" "$work/e5s.wav" "$work/g5.wav" ;;
    page_end) sequence "$part" -6 "$work/g5s.wav" "$work/e5s.wav" "$work/c5.wav" ;;
    bi_gong1) note "$work/gong.wav" 1.6 392 784 1175 && sequence "$part" -6 "$work/gong.wav" ;;
    bi_gong2) note "$work/gong.wav" 1.6 293.66 587.33 880 && sequence "$part" -6 "$work/gong.wav" ;;
    esac ;;
bi_ced)
    # The answer tone of a fax machine: 2100 Hz for three seconds.
    $make "$part" synth 3.3 sine 2100 gain -n -12 ;;
bi_charge1)
    $make "$part" synth 0.15 sine 1400 fade q 0.01 0.15 0.01 gain -n -12 pad 0 0.1 ;;
bi_charge3)
    $make "$part" synth 0.15 sine 1400 fade q 0.01 0.15 0.01 gain -n -12 pad 0 0.1 repeat 2 ;;
moh)
    # A calm piece of our own: C, A minor, F and G, each for a bar of
    # eight plucked notes over a soft chord, twice, with some reverb; the
    # end fades out so that the loop starts again from silence. Each chord
    # is its four pads (Hz) and then its four plucks, an octave higher.
    mkdir -p "$work"
    list=""
    pads=""
    n=0
    for _ in 1 2; do
        for chord in "261.63 329.63 392 523.25 523.25 659.26 783.99 1046.5" \
                     "220 261.63 329.63 440 440 523.25 659.26 880" \
                     "174.61 220 261.63 349.23 349.23 440 523.25 698.46" \
                     "196 246.94 293.66 392 392 493.88 587.33 783.99"; do
            # shellcheck disable=SC2086
            set -- $chord
            n=$((n + 1))
            $make "$work/p$n.wav" synth 3 sine "$1" synth 3 sine mix "$2" synth 3 sine mix "$3" \
                fade h 0.6 3 0.6 gain -n -14
            pads="$pads $work/p$n.wav"
            # up and down the chord: 1 2 3 4 3 2 3 2
            for hz in "$5" "$6" "$7" "$8" "$7" "$6" "$7" "$6"; do
                n=$((n + 1))
                $make "$work/n$n.wav" synth 1.2 pluck "$hz" fade q 0.005 0.375 0.12 gain -n -3
                list="$list $work/n$n.wav"
            done
        done
    done
    # shellcheck disable=SC2086
    sox -V1 $list -t wav "$work/melody.wav"
    # shellcheck disable=SC2086
    sox -V1 $pads -t wav "$work/pads.wav"
    sox -V1 -m "$work/melody.wav" "$work/pads.wav" -t wav -r 8000 -c 1 -b 16 -e signed-integer "$part" \
        reverb 30 highpass 150 reverse fade h 2 reverse fade h 0.05 norm -8 ;;
*)
    echo "sounds.sh: no sound named $name" >&2
    exit 2 ;;
esac
mv -f "$part" "$out"
