"""The values the package hands out: ports, results and the stamps they carry."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Optional, Tuple

from . import UpdateFailed


@dataclass(frozen=True)
class Port:
    """A serial port of this machine (varnel-flash --list-ports). Strings are "" when unknown."""

    path: str
    com_name: str
    device: str
    stable_name: str
    usb_vid: str
    usb_pid: str
    serial: str
    manufacturer: str
    product: str
    driver: str
    latency_timer_ms: Optional[int]
    console: bool
    present: bool


@dataclass(frozen=True)
class Stamp:
    """A value stamped into the unit: address ("0x9D07FFF0"), format ("u32le"), value ("1003")."""

    address: str
    format: str
    value: str


@dataclass(frozen=True)
class Result:
    """How one update ended, with the figures varnel-flash --json gives."""

    ok: bool
    failure: str  # "none", "no-response", "verification-failed", "interrupted", ...
    reason: str  # the problem in words ("" when there was none)
    exit_code: int  # varnel-flash's exit code for the same run
    port: str
    seconds: float
    bytes_written: int
    crc: Optional[int]  # the CRC-16 the device was shown to hold, or None
    firmware_current: bool  # a comparison found the file's firmware already there
    refused: bool = False  # nothing was sent
    sentences: Tuple[str, ...] = field(default_factory=tuple)
    hints: Tuple[str, ...] = field(default_factory=tuple)
    stamps: Tuple[Stamp, ...] = field(default_factory=tuple)

    def check(self) -> "Result":
        """Returns the result when the update succeeded; raises UpdateFailed otherwise."""
        if not self.ok:
            raise UpdateFailed(self)
        return self
