#!/usr/bin/env bash
# The layer check against small trees, one planted line each: it must refuse every include that
# reaches up or across the layers, and a call-back declared in files/ or serial/, and let the
# rest pass.
#
#   bash tests/check_layers_test.sh scripts/check_layers.sh
set -uo pipefail

check="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# file | the line planted in it | expected exit status (0 passes, 1 refused)
cases=(
  'engine/commands.cpp|#include "files/image_files.h"|0'
  'engine/commands.cpp|#include "base/log.h"|0'
  'ui/workflow.cpp|#include "engine/updater.h"|0'
  'cli/main.cpp|#include "ui/workflow.h"|0'
  'cli/simulated_device.cpp|#include "sim/device_simulator.h"|0'
  'serial/serial_link_posix.cpp|#include <termios.h>|0'
  'ui/qt/varnel_dlg.cpp|#include <QDialog>|0'
  'tests/engine/commands_test.cpp|#include "tests/files/files_test_support.h"|0'
  'files/hex_file.cpp|#include "files_local.h"|0'
  'serial/serial_link.h|#include "ports/adapter_latency.h"|0'
  'cli/flash_run.cpp|#include "runner/unit_runner.h"|0'
  'runner/unit_runner.h|#include "ports/port_scan.h"|0'
  'ports/port_source.h|#include "ports/port_info.h"|0'
  'ports/system_ports_linux.cpp|#include <sys/stat.h>|0'
  'bundle/bundle.cpp|#include "files/image_files.h"|0'
  'bundle/tool/key_files.cpp|#include <fcntl.h>|0'
  'cli/main.cpp|#include "bundle/bundle.h"|0'
  'capi/library_run.cpp|#include "runner/unit_runner.h"|0'
  'base/log.cpp|#include "engine/updater.h"|1'
  'files/hex_file.cpp|#include "serial/serial_link.h"|1'
  'serial/serial_link.cpp|  #  include "engine/updater.h"|1'
  'engine/updater.h|#include "ui/workflow.h"|1'
  'ui/workflow.cpp|#include "cli/console_view.h"|1'
  'cli/main.cpp|#include "sim/device_simulator.h"|1'
  'sim/framing.cpp|#include "base/crc16.h"|1'
  'ports/port_scan.cpp|#include "serial/serial_link.h"|1'
  'base/log.cpp|#include "ports/port_info.h"|1'
  'files/hex_file.cpp|#include "ports/port_info.h"|1'
  'ui/workflow.cpp|#include "runner/unit_runner.h"|1'
  'runner/unit_runner.cpp|#include "cli/run_output.h"|1'
  'runner/unit_runner.cpp|#include <unistd.h>|1'
  'tests/ports/port_scan_test.cpp|#include "tests/serial/serial_test_support.h"|1'
  'bench/bm_engine.cpp|#include "tests/engine/pty_peer.h"|1'
  'tests/sim/framing_test.cpp|#include "tests/engine/updater_probe.h"|1'
  'engine/link_task.cpp|#include <poll.h>|1'
  'ui/workflow.cpp|#include <QObject>|1'
  'base/log.cpp|#include <windows.h>|1'
  'cli/main.cpp|#include "capi/library_run.h"|1'
  'tests/capi/capi_test.c|#include "runner/unit_runner.h"|1'
  'newfolder/thing.cpp|#include <vector>|1'
  'bundle/bundle.cpp|#include "engine/updater.h"|1'
  'files/image_files.cpp|#include "bundle/bundle.h"|1'
  'bundle/manifest.cpp|#include <unistd.h>|1'
  'files/image_files.h|    virtual std::optional<std::string> ChooseFile(const char* filter) = 0;|1'
  'serial/serial_link.h|    std::function<void(const std::string&)> ShowFailure;|1'
  'serial/serial_link.h|// a virtual terminal is no serial port|0'
  'engine/notifier.h|    virtual void PostNotification(const CEngineNotification& n) = 0;|0'
)

failed=0
for entry in "${cases[@]}"; do
    IFS='|' read -r file line expected <<<"$entry"
    tree="$scratch/tree"
    rm -rf "$tree"
    mkdir -p "$tree/$(dirname "$file")"
    printf '// planted\n%s\n' "$line" >"$tree/$file"
    bash "$check" "$tree" >/dev/null 2>&1
    status=$?
    if [[ "$status" != "$expected" ]]; then
        echo "FAIL: $file with '$line': exit $status, expected $expected" >&2
        failed=1
    fi
done
exit "$failed"
