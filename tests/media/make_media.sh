#!/usr/bin/env bash
# Makes the test clips with the ffmpeg command into the folder given (the build tree).
# Every clip carries timing marks: a white frame where a 1 kHz beep starts, once a second,
# so that a test can measure audio/video sync from what was played.
set -euo pipefail
out=${1:?usage: make_media.sh OUT_DIR}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

dur=4
flash="drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t\,1)\,0.04)'"
video="testsrc2=s=320x240:r=25:d=$dur,$flash"
beep="if(lt(mod(t\,1)\,0.1)\,0.5*sin(2*PI*1000*t)\,0)"
audio="aevalsrc=exprs=$beep|$beep:s=44100:d=$dur"
audio48="aevalsrc=exprs=$beep|$beep:s=48000:d=$dur"

# H.264 + AAC in mp4, the common case.
ff -f lavfi -i "$video" -f lavfi -i "$audio" -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
   -c:a aac -b:a 128k -shortest -movflags +faststart clip.mp4

# mkv with two audio languages and two subtitle languages.
cat > subs_en.srt <<'SRT'
1
00:00:00,500 --> 00:00:01,500
Hello

2
00:00:02,000 --> 00:00:03,000
World
SRT
cat > subs_fr.srt <<'SRT'
1
00:00:00,500 --> 00:00:01,500
Bonjour

2
00:00:02,000 --> 00:00:03,000
Monde
SRT
ff -f lavfi -i "$video" -f lavfi -i "$audio" -f lavfi -i "sine=f=440:r=48000:d=$dur" \
   -i subs_en.srt -i subs_fr.srt \
   -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s \
   -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -c:s srt \
   -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra \
   -metadata:s:s:0 language=eng -metadata:s:s:1 language=fra -shortest clip.mkv

# MPEG-TS with a 48 kHz audio track (exercises resampling).
ff -f lavfi -i "$video" -f lavfi -i "$audio48" -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
   -c:a aac -shortest -f mpegts clip.ts

# MPEG-TS whose video stream appears only after the probe, while the input is read: 5 s of audio,
# 1 s of video and audio, then 12 s of audio noise (over the 250 kB the duration estimate reads
# from the end, which would find the video otherwise).
ff -f lavfi -i "$audio48" -t 5 -c:a aac -streamid 0:257 -f mpegts late_a.ts
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=1" -f lavfi -i "$audio48" -t 1 -map 0:v -map 1:a \
   -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -streamid 0:256 -streamid 1:257 \
   -output_ts_offset 5 -f mpegts late_av.ts
ff -f lavfi -i "anoisesrc=r=48000:a=0.1:d=12" -ac 2 -c:a aac -b:a 192k -streamid 0:257 \
   -output_ts_offset 6 -f mpegts late_b.ts
cat late_a.ts late_av.ts late_b.ts > late_stream.ts
rm late_a.ts late_av.ts late_b.ts

# Audio only and video only.
ff -f lavfi -i "$audio" -c:a aac audio_only.m4a
ff -f lavfi -i "$video" -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p video_only.mp4

# An odd-sized, 10 fps clip (chroma rounding, slow frame rates).
ff -f lavfi -i "testsrc2=s=321x241:r=10:d=$dur,$flash" -f lavfi -i "$audio" -c:v libx264 \
   -preset veryfast -pix_fmt yuv420p -c:a aac -shortest odd_10fps.mp4

# A 2 s clip with the same marks (loop and speed tests), and raw H.264 whose duration is unknown.
short_video="testsrc2=s=320x240:r=25:d=2,$flash"
short_audio="aevalsrc=exprs=$beep|$beep:s=44100:d=2"
ff -f lavfi -i "$short_video" -f lavfi -i "$short_audio" -c:v libx264 -preset veryfast -g 25 \
   -pix_fmt yuv420p -c:a aac -b:a 128k -shortest -movflags +faststart short.mp4
ff -f lavfi -i "testsrc2=s=320x240:r=25:d=2" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
   video_raw.h264
# MPEG-4 in AVI, video only, whose last picture is handed over just before completion: 16
# pictures, and two large ones (both handed over at once, the first taking a host long to save).
ff -f lavfi -i "testsrc2=s=160x120:r=25" -frames:v 16 -c:v mpeg4 mpeg4_16.avi
ff -f lavfi -i "testsrc2=s=1280x720:r=25" -frames:v 2 -c:v mpeg4 mpeg4_2_720p.avi

# Recordings: an mp4 with a second audio track (every input stream is recorded), and MPEG-TS
# whose timestamps jump by 100 s in the middle (two files put end to end).
ff -f lavfi -i "$short_video" -f lavfi -i "$short_audio" -f lavfi -i "sine=f=440:r=44100:d=2" \
   -map 0 -map 1 -map 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -shortest \
   -movflags +faststart two_audio.mp4
ff -f lavfi -i "$short_video" -f lavfi -i "$short_audio" -c:v libx264 -preset veryfast -g 25 \
   -pix_fmt yuv420p -c:a aac -shortest -f mpegts jump_a.ts
ff -f lavfi -i "$short_video" -f lavfi -i "$short_audio" -c:v libx264 -preset veryfast -g 25 \
   -pix_fmt yuv420p -c:a aac -shortest -output_ts_offset 100 -f mpegts jump_b.ts
cat jump_a.ts jump_b.ts > jump.ts
rm jump_a.ts jump_b.ts

# A 10 s clip: more packets than the demux thread queues before it waits for the decoders.
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=10" -f lavfi -i "sine=f=440:r=44100:d=10" -c:v libx264 \
   -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -shortest long.mp4

# A WAV whose header says 8 Hz: its one packet holds 30 s of audio, which a stop must not wait for.
ff -f lavfi -i "sine=f=1:r=8:d=30" -ac 2 -c:a pcm_s16le slow_8hz.wav

# PCM audio that ends inside a 20 ms block of the wave device: 1.51 s at 44.1 kHz (66,591 frames),
# alone and with video.
ff -f lavfi -i "sine=f=440:r=44100:d=1.51" -ac 2 -c:a pcm_s16le tail.wav
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=1.51" -f lavfi -i "sine=f=440:r=44100:d=1.51" -ac 2 \
   -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a pcm_s16le tail.mkv

# A file cut in the middle (no moov at the end: use a TS cut, which still demuxes its first half),
# an mp4 cut so that its index is missing, and garbage.
size=$(stat -c %s clip.ts)
head -c $((size / 2)) clip.ts > cut.ts
ff -f lavfi -i "$video" -f lavfi -i "$audio" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
   -c:a aac -shortest clip_tail_moov.mp4
size=$(stat -c %s clip_tail_moov.mp4)
head -c $((size / 2)) clip_tail_moov.mp4 > cut.mp4
rm clip_tail_moov.mp4
# 64 KiB of noise that no demuxer takes: fixed seeds (the same bytes on every build, where
# /dev/urandom now and then looked like some text format to FFmpeg's probe), the first one
# ffprobe refuses as invalid data.
seed=1
until ff -f lavfi -i "anoisesrc=d=1:c=white:r=65536:seed=$seed" -f u8 -ac 1 garbage.bin &&
      [[ "$(ffprobe -v error garbage.bin 2>&1)" == *"Invalid data found"* ]]; do
  seed=$((seed + 1))
  [ "$seed" -le 50 ] || { echo "make_media.sh: no noise that FFmpeg refuses" >&2; exit 1; }
done
rm -f subs_en.srt subs_fr.srt

# Subtitle clips, 6 s, FLAC audio so that times start at 0 exactly. "eng": quotes, a backslash,
# a line break, non-ASCII text, two cues that overlap, a cue at 0; "fra": 20 short cues, more
# than the subtitle pool holds.
cat > cues_en.srt <<'SRT'
1
00:00:00,000 --> 00:00:00,800
Say "hi" \ back

2
00:00:01,000 --> 00:00:02,000
Line one
Line two

3
00:00:02,500 --> 00:00:03,500
Ünïcödé ✓ 字幕

4
00:00:03,000 --> 00:00:04,000
Overlap

5
00:00:04,500 --> 00:00:05,500
Last
SRT
srt_time() { printf '%02d:%02d:%02d,%03d' $(($1 / 3600000)) $(($1 / 60000 % 60)) $(($1 / 1000 % 60)) \
  $(($1 % 1000)); }
for i in $(seq 0 19); do
  printf '%d\n%s --> %s\nUn %d\n\n' $((i + 1)) "$(srt_time $((i * 300)))" \
    "$(srt_time $((i * 300 + 200)))" $((i + 1))
done > cues_fr.srt
sub_video="testsrc2=s=160x120:r=25:d=6"
sub_audio="sine=f=440:r=44100:d=6"
ff -f lavfi -i "$sub_video" -f lavfi -i "$sub_audio" -i cues_en.srt -i cues_fr.srt \
   -map 0:v -map 1:a -map 2:s -map 3:s -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p \
   -c:a flac -c:s srt -metadata:s:s:0 language=eng -metadata:s:s:1 language=fra subs.mkv
# mov_text in mp4, whose subtitle time base is 1/1000000 (mkv's is 1/1000); it cuts the first of
# two overlapping cues short and fills the gaps with empty samples that decode to nothing.
ff -f lavfi -i "$sub_video" -f lavfi -i "$sub_audio" -i cues_en.srt -c:v libx264 -preset veryfast \
   -g 25 -pix_fmt yuv420p -c:a alac -c:s mov_text subs.mp4
# Audio and subtitles without video.
ff -f lavfi -i "$sub_audio" -i cues_en.srt -c:a flac -c:s srt subs_audio.mkv
# A first cue of bytes that are no UTF-8 (FFmpeg's decoder refuses them), then a good one; and a
# subtitle track whose codec nobody decodes (its codec name changed in place). No CRCs, so that
# the bytes can be changed in place.
printf '1\n00:00:00,000 --> 00:00:00,500\nGARBAGE_CUE_TEXT\n\n2\n00:00:01,000 --> 00:00:02,000\nAfter\n' \
  > cues_bad.srt
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=3" -f lavfi -i "sine=f=440:r=44100:d=3" -i cues_bad.srt \
   -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a flac -c:s srt -write_crc32 0 \
   subs_garbage.mkv
cp subs_garbage.mkv subs_nocodec.mkv
perl -pi -e 's/GARBAGE_CUE_TEXT/\xff\xfe\x00\x01\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x90\x28\xbc\x80/' \
  subs_garbage.mkv
perl -pi -e 's{S_TEXT/UTF8}{S_TEXT/UTFX}' subs_nocodec.mkv
rm -f cues_en.srt cues_fr.srt cues_bad.srt

# Decoder paths: odd sizes kept as they are (FFV1), and 4:4:4 video (through the scaler) whose
# display matrix rotates it by 90 degrees (set by the legacy "rotate" tag on a remux).
ff -f lavfi -i "testsrc2=s=320x240:r=25:d=1" -vf scale=321:241 -c:v ffv1 -pix_fmt yuv420p \
   odd_size.mkv
ff -f lavfi -i "testsrc2=s=320x240:r=25:d=1" -c:v libx264 -preset veryfast -pix_fmt yuv444p \
   unrotated_444.mp4
ff -i unrotated_444.mp4 -c copy -metadata:s:v:0 rotate=90 rotated_444.mp4
rm unrotated_444.mp4

# The in-process facade: a 60 fps clip (the frame-callback limit above double speed), and two sizes
# in one stream (320x240, then 160x120 from 2 s on), joined as MPEG-TS segments.
ff -f lavfi -i "testsrc2=s=160x120:r=60:d=$dur" -f lavfi -i "$audio" -c:v libx264 -preset veryfast \
   -g 60 -pix_fmt yuv420p -c:a aac -shortest clip_60fps.mp4
ff -f lavfi -i "testsrc2=s=320x240:r=25:d=2" -f lavfi -i "$short_audio" -c:v libx264 \
   -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -shortest -f mpegts size_a.ts
ff -f lavfi -i "testsrc2=s=160x120:r=25:d=2" -f lavfi -i "$short_audio" -c:v libx264 \
   -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -shortest -output_ts_offset 2.1 -f mpegts size_b.ts
cat size_a.ts size_b.ts > size_change.ts
rm size_a.ts size_b.ts
