#!/usr/bin/python3
"""The Python package against varnel-flash in the same run: a 256 KiB update of the line-paced
simulated device (460800 baud) through varnel.flash() and through the varnel-flash program,
alternately, each on a fresh device; then the cost of `import varnel`.

    VARNEL_LIBRARY=build/default/lib/libvarnel.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_bench.py build/default/bin [RUNS]
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
from conftest import hex_file  # noqa: E402  (the tests' HEX writer)

import varnel  # noqa: E402

SIZE = 256 * 1024
RATE = "460800"


def start_device(bin_dir: Path) -> subprocess.Popen:
    return subprocess.Popen([str(bin_dir / "varnel-devsim"), "--no-fpga", "--line-rate", RATE,
                             "--exit-on-stdin-eof"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)


def stop_device(device: subprocess.Popen) -> None:
    device.stdin.close()
    device.wait(timeout=30)
    device.stdout.close()


def through_python(bin_dir: Path, hex_path: Path) -> tuple[float, float]:
    device = start_device(bin_dir)
    port = device.stdout.readline().strip()
    began = time.perf_counter()
    result = varnel.flash(port, hex=hex_path).check()
    wall = time.perf_counter() - began
    stop_device(device)
    return wall, result.seconds


def through_program(bin_dir: Path, hex_path: Path) -> tuple[float, float]:
    device = start_device(bin_dir)
    port = device.stdout.readline().strip()
    began = time.perf_counter()
    run = subprocess.run([str(bin_dir / "varnel-flash"), "--port", port, "--hex", str(hex_path),
                          "--json"], capture_output=True, text=True)
    wall = time.perf_counter() - began
    stop_device(device)
    if run.returncode != 0:
        raise SystemExit(f"varnel-flash failed: {run.stderr}")
    result = [json.loads(line) for line in run.stdout.splitlines()
              if '"result"' in line][-1]
    return wall, float(result["seconds"])


def import_time(code: str = "import varnel") -> float:
    """Milliseconds code adds to an interpreter's start, median of 15."""
    def start(code: str) -> float:
        began = time.perf_counter()
        subprocess.run([sys.executable, "-c", code], check=True, env=os.environ)
        return time.perf_counter() - began

    bare = statistics.median(start("pass") for _ in range(15))
    loaded = statistics.median(start(code) for _ in range(15))
    return (loaded - bare) * 1000


def main() -> None:
    bin_dir = Path(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as folder:
        hex_path = Path(folder) / "image-256k.hex"
        hex_file(hex_path, SIZE)
        python, program = [], []
        for _ in range(runs):
            python.append(through_python(bin_dir, hex_path))
            program.append(through_program(bin_dir, hex_path))
    for name, runs_of in (("varnel.flash", python), ("varnel-flash", program)):
        walls = [w for w, _ in runs_of]
        updates = [s for _, s in runs_of]
        print(f"{name:13s} 256 KiB at {RATE}: wall median {statistics.median(walls):.3f} s "
              f"(runs {', '.join(f'{w:.3f}' for w in walls)}), update median "
              f"{statistics.median(updates):.3f} s")
    ratio = statistics.median(s for _, s in python) / statistics.median(s for _, s in program)
    print(f"update time, Python / varnel-flash: {ratio:.4f} ({(ratio - 1) * 100:+.2f} %)")
    print(f"import varnel: {import_time():.1f} ms over a bare interpreter's start; with the "
          f"library loaded (varnel.version()): "
          f"{import_time('import varnel; varnel.version()'):.1f} ms")


if __name__ == "__main__":
    main()
