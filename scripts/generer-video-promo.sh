#!/usr/bin/env bash
# Regenerates the welcome dialog's promotional video front/src/assets/Promo_video.mp4
# from the project's own logo (no outside art). The result is committed and
# Vite embeds it as /assets/Promo_video-{hash}.mp4, so a build needs neither
# ffmpeg nor this script.
#
# VP9 in an MP4 container, as the transition video: WebKitGTK decodes it with
# GStreamer's "good" plugins (gst-libav is not needed). No audio track.
set -euo pipefail
cd "$(dirname "$0")/.."

SORTIE=front/src/assets/Promo_video.mp4
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

ffmpeg -hide_banner -loglevel error -y -width 300 -height 300 -i front/src/assets/logo-kivo.svg -frames:v 1 "$TMP/logo.png"

# 6 s at 30 fps, 640x360: the logo sweeps in over a slowly shifting gradient,
# pulses, then drifts out.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "gradients=s=640x360:r=30:d=6:c0=0x050914:c1=0x0e3a4a:c2=0x1e1b4b:nb_colors=3:speed=0.02" \
  -loop 1 -framerate 30 -t 6 -i "$TMP/logo.png" \
  -filter_complex "[1:v]format=rgba,scale=w='trunc(220*(1+0.06*sin(2*PI*t/1.5))/2)*2':h=-2:eval=frame,fade=t=in:st=0:d=0.8:alpha=1,fade=t=out:st=5.2:d=0.8:alpha=1[l];[0:v][l]overlay=x='(W-w)/2+(1-min(1,t/0.8))*-200':y=(H-h)/2:eval=frame,format=yuv420p[v]" \
  -map "[v]" -c:v libvpx-vp9 -b:v 0 -crf 42 -deadline good -row-mt 1 -an -movflags +faststart "$SORTIE"

echo "[vidéo] $SORTIE ($(stat -c %s "$SORTIE") octets)"
