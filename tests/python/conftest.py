"""The simulated device for the Python package's tests: varnel-devsim ($VARNEL_DEVSIM) on a
pseudo-terminal of its own, and HEX files made here."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Callable, Iterator, List, Tuple

import pytest


class SimulatedDevice:
    def __init__(self, folder: Path, name: str, options: Tuple[str, ...]) -> None:
        self.dump = folder / f"{name}-flash.bin"
        self.process = subprocess.Popen(
            [os.environ["VARNEL_DEVSIM"], "--exit-on-stdin-eof", "--dump-flash", str(self.dump),
             *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert self.process.stdout is not None
        self.port = self.process.stdout.readline().strip()
        assert self.port, "varnel-devsim printed no port: " + self.process.stderr.read()

    def stop(self) -> bytes:
        """Stops the device; what its flash holds, as programmed."""
        if self.process.poll() is None:
            assert self.process.stdin is not None
            self.process.stdin.close()
            self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.dump.read_bytes() if self.dump.exists() else b""


@pytest.fixture
def devsim(tmp_path: Path) -> Iterator[Callable[..., SimulatedDevice]]:
    started: List[SimulatedDevice] = []

    def start(*options: str) -> SimulatedDevice:
        device = SimulatedDevice(tmp_path, f"device{len(started)}", options or ("--no-fpga",))
        started.append(device)
        return device

    yield start
    for device in started:
        device.stop()


def hex_file(path: Path, size: int, address: int = 0x1D000000) -> bytes:
    """Writes an Intel HEX file of size bytes at address; returns the bytes."""
    image = bytes((i * 7 + (i >> 8) + 3) & 0xFF for i in range(size))
    lines = []

    def line(kind: int, offset: int, data: bytes) -> None:
        record = bytes([len(data), offset >> 8, offset & 0xFF, kind]) + data
        lines.append(":" + (record + bytes([-sum(record) & 0xFF])).hex().upper())

    upper = None
    for at in range(0, size, 16):
        where = address + at
        if where >> 16 != upper:
            upper = where >> 16
            line(4, 0, upper.to_bytes(2, "big"))
        line(0, where & 0xFFFF, image[at:at + 16])
    line(1, 0, b"")
    path.write_text("\n".join(lines) + "\n")
    return image


@pytest.fixture
def firmware(tmp_path: Path) -> Callable[[int], Tuple[Path, bytes]]:
    def make(size: int = 8192) -> Tuple[Path, bytes]:
        path = tmp_path / f"fw-{size}.hex"
        return path, hex_file(path, size)

    return make
