#!/usr/bin/env bash
# Redraws the application icon: ui/resources/varnel-{16,32,48,64,128,256}.png and varnel.ico, from
# the drawing in ui/qt/tools/icon_gen.cpp. The files are committed, so neither the build nor the
# Windows resource script needs an image tool.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target varnel-icon-gen
build/default/bin/varnel-icon-gen ui/resources
ls -l ui/resources/varnel-*.png ui/resources/varnel.ico
