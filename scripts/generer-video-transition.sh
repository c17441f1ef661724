#!/usr/bin/env bash
# Regenerates the default transition video front/public/transitions/LOGO_KIVO_L.mp4
# from the project's own logo. The result is committed (Vite copies public/
# into the embedded files), so a build needs neither ffmpeg nor this script.
#
# VP9 in an MP4 container: WebKitGTK decodes it with GStreamer's "good"
# plugins (no H.264 decoder there without gst-libav), and Chromium, hence
# OBS's browser source, plays it natively.
set -euo pipefail
cd "$(dirname "$0")/.."

SORTIE=front/public/transitions/LOGO_KIVO_L.mp4
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# ffmpeg rasterises the SVG itself (librsvg), ImageMagick here has no SVG reader.
ffmpeg -hide_banner -loglevel error -y -width 630 -height 630 -i front/src/assets/logo-kivo.svg -frames:v 1 "$TMP/logo.png"

# 4 s at 30 fps, at the stage's own 1920x1080: the logo grows in over a dark
# ground, holds, fades out. A smaller video would be scaled up at every frame
# of the transition, and a software compositor (OBS's browser source without
# a GPU, headless Chromium) spends most of each frame on that scaling.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0x050914:s=1920x1080:r=30:d=4" \
  -loop 1 -framerate 30 -t 4 -i "$TMP/logo.png" \
  -filter_complex "[1:v]format=rgba,scale=w='trunc(630*min(1,0.6+t)/2)*2':h=-2:eval=frame,fade=t=in:st=0:d=0.6:alpha=1,fade=t=out:st=3.3:d=0.7:alpha=1[l];[0:v][l]overlay=x=(W-w)/2:y=(H-h)/2:eval=frame,format=yuv420p[v]" \
  -map "[v]" -c:v libvpx-vp9 -b:v 0 -crf 40 -deadline good -row-mt 1 -an -movflags +faststart "$SORTIE"

echo "[vidéo] $SORTIE ($(stat -c %s "$SORTIE") octets)"
