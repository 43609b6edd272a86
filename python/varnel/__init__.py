"""Varnel from Python: flash MAVO devices from test code, as varnel-flash does.

    import varnel

    r = varnel.flash("/dev/ttyUSB0", hex="fw.hex")
    r.check()                       # raises varnel.UpdateFailed unless r.ok
    print(r.seconds, r.bytes_written, hex(r.crc))

A pure Python layer over libvarnel (ctypes). The update runs inside the library with the
interpreter's lock released, so flashes in parallel threads run in parallel; Ctrl-C ends the
update as "interrupted" and raises KeyboardInterrupt once the port is closed.

`import varnel` loads nothing more: the library and the modules behind these calls are loaded by
the first call that needs them.
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    import os
    from typing import Any, Callable, Iterable, List, Optional, Union

    from ._types import Port, Result, Stamp

    PathLike = Union[str, os.PathLike[str]]

__version__ = "1.0.0"

__all__ = [
    "version",
    "list_ports",
    "flash",
    "Port",
    "Result",
    "Stamp",
    "VarnelError",
    "InputError",
    "UpdateFailed",
    "LibraryNotFound",
]


class LibraryNotFound(OSError):
    """libvarnel could not be loaded (the places tried, and why)."""


class VarnelError(Exception):
    """Every error of this package that is not the caller's own."""


class InputError(VarnelError, ValueError):
    """The job was refused before anything was sent: a missing or bad file, a rate the line does
    not take, FPGA files not given as a pair, a malformed stamp, a port that names nothing
    usable. `result` is the run's Result when the library refused it (None when this package
    did)."""

    def __init__(self, reason: str, result: Optional["Result"] = None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.result = result


class UpdateFailed(VarnelError):
    """The device did not end with the firmware asked for (Result.check)."""

    def __init__(self, result: "Result") -> None:
        super().__init__(f"{result.port}: {result.failure}"
                         + (f": {result.reason}" if result.reason else ""))
        self.result = result


def version() -> str:
    """The library's version, e.g. "1.0.0"."""
    from ._flash import version as library_version

    return library_version()


def list_ports() -> List[Port]:
    """The serial ports of this machine, in the order varnel-flash --list-ports shows them."""
    from ._flash import list_ports as ports

    return ports()


def flash(
    port: PathLike,
    hex: PathLike,
    *,
    algo: Optional[PathLike] = None,
    data: Optional[PathLike] = None,
    baud: int = 460800,
    check: str = "update",
    stamps: Optional[Iterable[str]] = None,
    stamp_state: Optional[PathLike] = None,
    trace: Optional[PathLike] = None,
    fpga_timeout: Optional[float] = None,
    on_progress: Optional[Callable[[str, int, int], None]] = None,
    on_sentence: Optional[Callable[[str], None]] = None,
    on_hint: Optional[Callable[[str], None]] = None,
) -> Result:
    """Updates the device on port with the HEX file (and the FPGA files algo and data, which the
    started application pulls), as varnel-flash --port PORT --hex FILE does.

    port: a path ("/dev/ttyUSB0", "COM3") or a selector naming one adapter ("serial:A10K3XYZ").
    check: "update", "verify" (compare only) or "skip-if-current".
    stamps: values stamped into the unit, each "ADDRESS,FORMAT,SOURCE" as --stamp takes it;
    stamp_state: the file that hands counter and list values out once (--stamp-state).
    trace: the run's diagnostic trace file. fpga_timeout: seconds the application may go without
    asking for data. on_progress(step, done, total), on_sentence(text), on_hint(text) are called
    as the update goes, on a thread of the library's run (never after flash returns); an
    exception they raise ends the update as interrupted and is raised again from flash.

    Returns the Result however the update ended (Result.check raises unless it succeeded).
    Raises InputError (a ValueError) when the job is refused before anything is sent, and
    KeyboardInterrupt when Ctrl-C ended it (the port is closed by then).
    """
    from ._flash import flash as run

    return run(port, hex, algo=algo, data=data, baud=baud, check=check, stamps=stamps,
               stamp_state=stamp_state, trace=trace, fpga_timeout=fpga_timeout,
               on_progress=on_progress, on_sentence=on_sentence, on_hint=on_hint)


def __getattr__(name: str) -> Any:
    # The value types, made on first use (dataclasses cost more to import than the rest).
    if name in ("Port", "Result", "Stamp"):
        from . import _types

        return getattr(_types, name)
    raise AttributeError(f"module 'varnel' has no attribute {name!r}")
