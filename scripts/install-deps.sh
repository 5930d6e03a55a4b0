#!/usr/bin/env bash
# Installs everything the suite needs on Debian 12: the build tool chain and libraries, the
# programs the tests drive (Xvfb, a window manager, xdotool, ...), and the pages' npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev nlohmann-json3-dev libfmt-dev
  libbrotli-dev libcurl4-openssl-dev libdrm-dev libzip-dev libzstd-dev libbz2-dev libpng-dev
  libjpeg62-turbo-dev libzxing-dev libx11-dev libxext-dev libxrender-dev libxrandr-dev libxtst-dev
  libxi-dev
  libxcb1-dev libxcb-shm0-dev libxcb-xtest0-dev
  libpulse-dev libayatana-appindicator3-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets (libFuzzer comes with clang's runtime libraries)
  clang libclang-rt-14-dev
  # the tidy step of the test script
  clang-tidy-14
  # run time
  ffmpeg fonts-noto-cjk minisign
  # the elevated start of the real uninstaller
  pkexec
  # the editor's video element: WebKitGTK plays H.264/AAC MP4 through GStreamer (demuxer and
  # AAC parser in -good, the H.264 parser in -bad, the decoders in -libav, the GL sink)
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl
  # names of graphics adapters in the feedback diagnostics and the local-model check
  pci.ids
  # tests
  xvfb xauth openbox x11-utils x11-xserver-utils xdotool wmctrl xclip imagemagick
  pulseaudio pulseaudio-utils dbus-x11 chromium python3 qrencode
  # the recording's joints on a busy machine
  stress-ng
  # reads the usage reports' enciphered fields at the loopback collector
  openssl
  # the stand-in local model server reads the text of images
  tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-eng
  # the Encoding Standard's GBK index, which the GBK converter's tests compare with
  libjs-text-encoding
  # benchmarks: the peer unpacker of the zip benchmark (bsdtar)
  libarchive-tools
  # a compositing manager, to check windows with and without one; an input method for Chinese
  xcompmgr ibus ibus-gtk3 ibus-libpinyin
)

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# Node.js and npm: a machine that already has them (for instance from another Debian-compatible
# repository whose nodejs bundles npm) keeps its own; asking apt for Debian's npm there conflicts.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi
$SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"

(cd web && npm ci --no-audit --no-fund)
