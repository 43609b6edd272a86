"""flash(), list_ports() and version() over libvarnel (see the package's documentation)."""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Callable, Iterable, List, Optional, Sequence, Union

from . import InputError
from ._library import (
    CALLBACKS_VERSION,
    OK,
    CCallbacks,
    CPort,
    ProgressCallback,
    TextCallback,
    library,
    text,
)
from ._types import Port, Result, Stamp

PathLike = Union[str, "os.PathLike[str]"]

# What a run does before any change, by name.
CHECKS = {"update": 0, "verify": 1, "skip-if-current": 2}


def version() -> str:
    """The library's version, e.g. "1.0.0"."""
    return text(library().varnel_version())


def list_ports() -> List[Port]:
    """The serial ports of this machine, in the order varnel-flash --list-ports shows them."""
    lib = library()
    array = ctypes.POINTER(ctypes.POINTER(CPort))()
    count = ctypes.c_size_t()
    status = lib.varnel_list_ports(ctypes.byref(array), ctypes.byref(count))
    if status != OK:
        raise MemoryError("libvarnel could not list the ports")
    try:
        ports = []
        for i in range(count.value):
            p = array[i].contents
            ports.append(Port(
                path=text(p.path), com_name=text(p.com_name), device=text(p.device),
                stable_name=text(p.stable_name), usb_vid=text(p.usb_vid),
                usb_pid=text(p.usb_pid), serial=text(p.serial),
                manufacturer=text(p.manufacturer), product=text(p.product),
                driver=text(p.driver),
                latency_timer_ms=p.latency_timer_ms if p.latency_timer_ms >= 0 else None,
                console=bool(p.console), present=bool(p.present)))
        return ports
    finally:
        lib.varnel_ports_free(array)


def _encoded(name: str, value: Optional[PathLike]) -> Optional[bytes]:
    if value is None:
        return None
    try:
        encoded = os.fsencode(value)
    except TypeError:
        raise InputError(f"{name}: a path is needed, not {type(value).__name__}") from None
    if b"\0" in encoded:
        raise InputError(f"{name}: a path holds no NUL character")
    return encoded


def _result_of(lib: ctypes.CDLL, handle: int) -> Result:
    crc = ctypes.c_uint16()
    has_crc = lib.varnel_result_crc(handle, ctypes.byref(crc))
    return Result(
        ok=bool(lib.varnel_result_ok(handle)),
        failure=text(lib.varnel_result_failure(handle)),
        reason=text(lib.varnel_result_reason(handle)),
        exit_code=lib.varnel_result_exit_code(handle),
        port=text(lib.varnel_result_port(handle)),
        seconds=lib.varnel_result_seconds(handle),
        bytes_written=lib.varnel_result_bytes_written(handle),
        crc=crc.value if has_crc else None,
        firmware_current=bool(lib.varnel_result_firmware_current(handle)),
        refused=bool(lib.varnel_result_refused(handle)),
        sentences=tuple(text(lib.varnel_result_sentence(handle, i))
                        for i in range(lib.varnel_result_sentence_count(handle))),
        hints=tuple(text(lib.varnel_result_hint(handle, i))
                    for i in range(lib.varnel_result_hint_count(handle))),
        stamps=tuple(Stamp(text(lib.varnel_result_stamp_address(handle, i)),
                           text(lib.varnel_result_stamp_format(handle, i)),
                           text(lib.varnel_result_stamp_value(handle, i)))
                     for i in range(lib.varnel_result_stamp_count(handle))),
    )


class _Job:
    """A varnel_job handle, filled from flash()'s arguments; freed on close."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self.lib = lib
        self.handle = lib.varnel_job_new()
        if not self.handle:
            raise MemoryError("libvarnel could not make a job")

    def set(self, setter: str, *arguments: object) -> None:
        if getattr(self.lib, setter)(self.handle, *arguments) != OK:
            raise MemoryError(f"libvarnel: {setter} failed")

    def close(self) -> None:
        self.lib.varnel_job_free(self.handle)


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
    """varnel.flash: see its documentation there."""
    if check not in CHECKS:
        raise InputError(f"check {check!r} is not one of {', '.join(CHECKS)}")
    if isinstance(baud, bool) or not isinstance(baud, int) or not 0 < baud < 2**32:
        raise InputError(f"baud {baud!r} is not a rate")
    if fpga_timeout is not None and not 0 < fpga_timeout * 1000 < 2**32:
        raise InputError(f"fpga_timeout {fpga_timeout!r} is not a number of seconds")
    stamp_texts: Sequence[str] = [stamps] if isinstance(stamps, str) else list(stamps or [])
    if not all(isinstance(s, str) and "\0" not in s for s in stamp_texts):
        raise InputError("stamps: each is a text ADDRESS,FORMAT,SOURCE")
    port_bytes = _encoded("port", port) or b""
    hex_bytes = _encoded("hex", hex)
    algo_bytes, data_bytes = _encoded("algo", algo), _encoded("data", data)

    lib = library()
    job = _Job(lib)
    try:
        job.set("varnel_job_set_hex", hex_bytes)
        if algo_bytes is not None or data_bytes is not None:
            job.set("varnel_job_set_fpga", algo_bytes, data_bytes)
        job.set("varnel_job_set_baud", baud)
        job.set("varnel_job_set_check", CHECKS[check])
        if fpga_timeout is not None:
            job.set("varnel_job_set_fpga_timeout_ms", int(round(fpga_timeout * 1000)))
        if trace is not None:
            job.set("varnel_job_set_trace", _encoded("trace", trace))
        for stamp in stamp_texts:
            job.set("varnel_job_add_stamp", stamp.encode("utf-8"))
        if stamp_state is not None:
            job.set("varnel_job_set_stamp_state", _encoded("stamp_state", stamp_state))
        result = _run(lib, job.handle, port_bytes, on_progress, on_sentence, on_hint)
    finally:
        job.close()
    if result.refused and result.failure == "input":
        raise InputError(result.reason, result)
    return result


def _run(lib: ctypes.CDLL, job: int, port: bytes,
         on_progress: Optional[Callable[[str, int, int], None]],
         on_sentence: Optional[Callable[[str], None]],
         on_hint: Optional[Callable[[str], None]]) -> Result:
    """varnel_run on a thread of its own, so that this thread stays free to take Ctrl-C and
    turn it into the library's cancel."""
    cancel = lib.varnel_cancel_new()
    if not cancel:
        raise MemoryError("libvarnel could not make a cancel")
    raised: List[BaseException] = []

    def guarded(call: Callable[..., None]) -> Callable[..., None]:
        def run(*arguments: object) -> None:
            if raised:
                return
            try:
                call(*arguments)
            except BaseException as error:  # noqa: B902 - handed back to flash's caller
                raised.append(error)
                lib.varnel_cancel_request(cancel)
        return run

    callbacks = CCallbacks()
    callbacks.version = CALLBACKS_VERSION
    callbacks.cancel = cancel
    # The ctypes functions live in callbacks' fields and in these locals until the run is over.
    keep = []
    if on_progress is not None:
        progress = guarded(lambda _u, step, done, total: on_progress(text(step), done, total))
        keep.append(ProgressCallback(progress))
        callbacks.progress = keep[-1]
    if on_sentence is not None:
        sentence = guarded(lambda _u, line: on_sentence(text(line)))
        keep.append(TextCallback(sentence))
        callbacks.sentence = keep[-1]
    if on_hint is not None:
        hint = guarded(lambda _u, line: on_hint(text(line)))
        keep.append(TextCallback(hint))
        callbacks.hint = keep[-1]

    outcome: dict = {}
    # Its own end signal: a Thread.join that Ctrl-C interrupts can leave is_alive() false while
    # the thread still runs (CPython before 3.12).
    ended = threading.Event()

    def work() -> None:
        try:
            handle = ctypes.c_void_p()
            outcome["status"] = lib.varnel_run(job, port, ctypes.byref(callbacks),
                                               ctypes.byref(handle))
            outcome["handle"] = handle.value
        finally:
            ended.set()

    worker = threading.Thread(target=work, name="varnel " + text(port), daemon=True)
    try:
        worker.start()
    except BaseException:
        lib.varnel_cancel_free(cancel)
        raise
    interrupted = False
    other: List[BaseException] = []
    # Whatever comes, the run is waited for: the cancel and the callbacks must outlive it.
    while not ended.is_set():
        try:
            ended.wait(0.1)
        except BaseException as error:
            if isinstance(error, KeyboardInterrupt):
                interrupted = True  # the update ends as interrupted, the port is closed
            else:
                other.append(error)
            lib.varnel_cancel_request(cancel)
    worker.join()
    lib.varnel_cancel_free(cancel)
    if outcome.get("status") != OK or not outcome.get("handle"):
        raise MemoryError(f"libvarnel could not run the job (status {outcome.get('status')})")
    try:
        result = _result_of(lib, outcome["handle"])
    finally:
        lib.varnel_result_free(outcome["handle"])
    if interrupted:
        raise KeyboardInterrupt
    if other:
        raise other[0]
    if raised:
        raise raised[0]
    return result
