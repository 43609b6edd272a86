"""Loading libvarnel and declaring its C functions for ctypes (include/varnel/varnel.h)."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import List, Optional

from . import LibraryNotFound

API_VERSION = 1
CALLBACKS_VERSION = 1

OK = 0
EINVAL = -1
ENOMEM = -2


ProgressCallback = ctypes.CFUNCTYPE(
    None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64
)
TextCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)


class CPort(ctypes.Structure):
    _fields_ = [
        ("path", ctypes.c_char_p),
        ("com_name", ctypes.c_char_p),
        ("device", ctypes.c_char_p),
        ("stable_name", ctypes.c_char_p),
        ("usb_vid", ctypes.c_char_p),
        ("usb_pid", ctypes.c_char_p),
        ("serial", ctypes.c_char_p),
        ("manufacturer", ctypes.c_char_p),
        ("product", ctypes.c_char_p),
        ("driver", ctypes.c_char_p),
        ("latency_timer_ms", ctypes.c_int),
        ("console", ctypes.c_int),
        ("present", ctypes.c_int),
    ]


class CCallbacks(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_uint),
        ("user_data", ctypes.c_void_p),
        ("progress", ProgressCallback),
        ("sentence", TextCallback),
        ("hint", TextCallback),
        ("cancel", ctypes.c_void_p),
    ]


def _library_names() -> List[str]:
    if sys.platform == "win32":
        return ["varnel.dll"]
    if sys.platform == "darwin":
        return ["libvarnel.1.dylib", "libvarnel.dylib"]
    return ["libvarnel.so.1"]


def _candidates() -> List[str]:
    """Where to look, in order: VARNEL_LIBRARY alone when set; else beside the package, then the
    system's own search (the loader's paths, then ctypes.util.find_library)."""
    given = os.environ.get("VARNEL_LIBRARY")
    if given:
        return [given]
    here = Path(__file__).resolve().parent
    places = [str(here / name) for name in _library_names()]
    places += _library_names()
    import ctypes.util  # only here: it costs more to import than the rest

    found = ctypes.util.find_library("varnel")
    if found:
        places.append(found)
    return places


def _declare(lib: ctypes.CDLL) -> None:
    c_void_p, c_char_p, c_int, c_size_t = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_size_t
    signatures = {
        "varnel_version": (c_char_p, []),
        "varnel_api_version": (c_int, []),
        "varnel_list_ports": (c_int, [ctypes.POINTER(ctypes.POINTER(ctypes.POINTER(CPort))),
                                      ctypes.POINTER(c_size_t)]),
        "varnel_ports_free": (None, [ctypes.POINTER(ctypes.POINTER(CPort))]),
        "varnel_job_new": (c_void_p, []),
        "varnel_job_free": (None, [c_void_p]),
        "varnel_job_set_hex": (c_int, [c_void_p, c_char_p]),
        "varnel_job_set_fpga": (c_int, [c_void_p, c_char_p, c_char_p]),
        "varnel_job_set_baud": (c_int, [c_void_p, ctypes.c_uint32]),
        "varnel_job_set_check": (c_int, [c_void_p, c_int]),
        "varnel_job_set_fpga_timeout_ms": (c_int, [c_void_p, ctypes.c_uint32]),
        "varnel_job_set_trace": (c_int, [c_void_p, c_char_p]),
        "varnel_job_add_stamp": (c_int, [c_void_p, c_char_p]),
        "varnel_job_set_stamp_state": (c_int, [c_void_p, c_char_p]),
        "varnel_cancel_new": (c_void_p, []),
        "varnel_cancel_request": (None, [c_void_p]),
        "varnel_cancel_requested": (c_int, [c_void_p]),
        "varnel_cancel_free": (None, [c_void_p]),
        "varnel_run": (c_int, [c_void_p, c_char_p, ctypes.POINTER(CCallbacks),
                               ctypes.POINTER(c_void_p)]),
        "varnel_result_ok": (c_int, [c_void_p]),
        "varnel_result_refused": (c_int, [c_void_p]),
        "varnel_result_failure": (c_char_p, [c_void_p]),
        "varnel_result_reason": (c_char_p, [c_void_p]),
        "varnel_result_exit_code": (c_int, [c_void_p]),
        "varnel_result_port": (c_char_p, [c_void_p]),
        "varnel_result_seconds": (ctypes.c_double, [c_void_p]),
        "varnel_result_bytes_written": (ctypes.c_uint64, [c_void_p]),
        "varnel_result_crc": (c_int, [c_void_p, ctypes.POINTER(ctypes.c_uint16)]),
        "varnel_result_firmware_current": (c_int, [c_void_p]),
        "varnel_result_sentence_count": (c_size_t, [c_void_p]),
        "varnel_result_sentence": (c_char_p, [c_void_p, c_size_t]),
        "varnel_result_hint_count": (c_size_t, [c_void_p]),
        "varnel_result_hint": (c_char_p, [c_void_p, c_size_t]),
        "varnel_result_stamp_count": (c_size_t, [c_void_p]),
        "varnel_result_stamp_address": (c_char_p, [c_void_p, c_size_t]),
        "varnel_result_stamp_format": (c_char_p, [c_void_p, c_size_t]),
        "varnel_result_stamp_value": (c_char_p, [c_void_p, c_size_t]),
        "varnel_result_free": (None, [c_void_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


_loaded: Optional[ctypes.CDLL] = None
_lock = threading.Lock()


def library() -> ctypes.CDLL:
    """libvarnel, loaded on first use (so that `import varnel` costs next to nothing)."""
    global _loaded
    with _lock:
        if _loaded is None:
            reasons = []
            for place in _candidates():
                try:
                    lib = ctypes.CDLL(place)
                except OSError as error:
                    reasons.append(f"{place}: {error}")
                    continue
                _declare(lib)
                if lib.varnel_api_version() != API_VERSION:
                    reasons.append(f"{place}: interface version {lib.varnel_api_version()}, "
                                   f"this package needs {API_VERSION}")
                    continue
                _loaded = lib
                break
            else:
                raise LibraryNotFound("libvarnel not found (set VARNEL_LIBRARY to its path): "
                                      + "; ".join(reasons))
        return _loaded


def text(value: Optional[bytes]) -> str:
    """A string from the library (UTF-8; bytes that are not kept as escapes)."""
    return value.decode("utf-8", "surrogateescape") if value is not None else ""
