"""The varnel package against the simulated device: the library's contract as Python shows it
(results, exceptions, progress in order), Ctrl-C, and flashes in parallel threads."""

from __future__ import annotations

import binascii
import os
import select
import signal
import threading
import time
from pathlib import Path

import pytest

import varnel


def nothing_arrived(master: int) -> bool:
    return not select.select([master], [], [], 0.2)[0]


@pytest.fixture
def line():
    """A pseudo-terminal nobody answers on: its port, and the far end to see what was sent."""
    master, slave = os.openpty()
    yield os.ttyname(slave), master
    os.close(slave)
    os.close(master)


def test_version_and_ports():
    assert varnel.version().count(".") == 2
    ports = varnel.list_ports()
    assert all(isinstance(p, varnel.Port) and p.path for p in ports)


def test_flash_succeeds_and_tells_its_progress_in_order(devsim, firmware, tmp_path):
    device = devsim()
    hex_path, image = firmware(8192)
    calls, sentences = [], []
    r = varnel.flash(device.port, hex=hex_path, trace=tmp_path / "trace.log",
                     on_progress=lambda *call: calls.append(call), on_sentence=sentences.append)
    assert r.check() is r
    assert (r.ok, r.failure, r.exit_code, r.refused) == (True, "none", 0, False)
    assert r.crc == binascii.crc_hqx(image, 0)  # CRC-16/XMODEM
    assert r.bytes_written == len(image)
    assert list(r.sentences) == sentences and sentences
    assert device.stop() == image
    assert "READ_BOOT_INFO" in (tmp_path / "trace.log").read_text()

    steps = [step for step, done, total in calls if (done, total) == (0, 0)]
    assert steps == ["opening-port", "connecting", "erasing", "programming", "verifying",
                     "starting-application"]
    for step in set(steps):
        dones = [done for s, done, _ in calls if s == step]
        assert dones == sorted(dones), step
    programming = [(done, total) for s, done, total in calls if s == "programming"]
    assert programming[-1][0] == programming[-1][1] > 0


@pytest.mark.parametrize("arguments, reason", [
    (dict(hex="missing.hex"), "MCU file"),
    (dict(hex="{bad}"), "MCU file"),
    (dict(hex="{good}", baud=1234), "baud rate 1234"),
    (dict(hex="{good}", algo="{good}"), "go together"),
    (dict(hex="{good}", check="sometimes"), "check 'sometimes'"),
    (dict(hex="{good}", stamps=["0x1D000000,u99,counter:1"]), "stamp"),
    (dict(hex=42), "hex: a path is needed"),
])
def test_bad_input_is_refused_before_anything_is_sent(line, firmware, tmp_path, arguments,
                                                      reason):
    port, master = line
    good, _ = firmware(256)
    bad = tmp_path / "bad.hex"
    bad.write_text(":10000000NOT A RECORD\n")
    given = {k: (Path(str(v).format(good=good, bad=bad)) if isinstance(v, str) and "{" in v
                 else v) for k, v in arguments.items()}
    progress = []
    with pytest.raises(varnel.InputError, match=reason) as raised:
        varnel.flash(port, on_progress=lambda *c: progress.append(c), **given)
    assert isinstance(raised.value, ValueError)
    assert raised.value.result is None or raised.value.result.exit_code == 2
    assert progress == [] and nothing_arrived(master)


def test_silent_device_fails_as_no_response(line, firmware):
    port, master = line
    hex_path, _ = firmware(256)
    r = varnel.flash(port, hex=hex_path)
    assert (r.ok, r.failure, r.exit_code, r.crc) == (False, "no-response", 1, None)
    with pytest.raises(varnel.UpdateFailed) as raised:
        r.check()
    assert raised.value.result is r and "no-response" in str(raised.value)
    assert os.read(master, 7) == bytes.fromhex("01100121101004")  # READ_BOOT_INFO


def test_ctrl_c_interrupts_and_leaves_the_port_closed(devsim, firmware):
    device = devsim("--no-fpga", "--program-delay", "20")
    hex_path, image = firmware(64 * 1024)
    programming = threading.Event()

    def progress(step, done, total):
        if step == "programming" and done > 0:
            programming.set()

    def press_ctrl_c():
        if programming.wait(30):
            os.kill(os.getpid(), signal.SIGINT)

    presser = threading.Thread(target=press_ctrl_c)
    presser.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        varnel.flash(device.port, hex=hex_path, on_progress=progress)
    presser.join()
    assert programming.is_set() and time.monotonic() - started < 20
    # The port was closed and given back: the next update on it runs whole.
    small, small_image = firmware(1024)
    assert varnel.flash(device.port, hex=small).check().crc == binascii.crc_hqx(small_image, 0)


def test_an_exception_in_a_callback_ends_the_update_and_is_raised(devsim, firmware):
    device = devsim()
    hex_path, _ = firmware(8192)

    def progress(step, done, total):
        if step == "programming":
            raise RuntimeError("the operator pressed stop")

    with pytest.raises(RuntimeError, match="pressed stop"):
        varnel.flash(device.port, hex=hex_path, on_progress=progress)
    assert varnel.flash(device.port, hex=hex_path).ok


def test_flashes_in_parallel_threads_run_at_once(devsim, firmware):
    devices = [devsim("--no-fpga", "--program-delay", "5") for _ in range(2)]
    hex_path, image = firmware(16 * 1024)
    spans, results = {}, {}

    def flash(device):
        began = time.monotonic()
        results[device.port] = varnel.flash(device.port, hex=hex_path)
        spans[device.port] = (began, time.monotonic())

    threads = [threading.Thread(target=flash, args=(d,)) for d in devices]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results[d.port].ok for d in devices)
    assert all(d.stop() == image for d in devices)
    (a0, a1), (b0, b1) = spans.values()
    # Each took a while, and they overlapped by most of it: the interpreter's lock was free.
    overlap = min(a1, b1) - max(a0, b0)
    assert overlap > 0.5 * min(a1 - a0, b1 - b0)


def test_library_found_through_VARNEL_LIBRARY_only(tmp_path):
    import subprocess
    import sys
    env = dict(os.environ, VARNEL_LIBRARY=str(tmp_path / "nowhere.so"))
    run = subprocess.run([sys.executable, "-c", "import varnel; varnel.version()"],
                         env=env, capture_output=True, text=True)
    assert run.returncode != 0 and "nowhere.so" in run.stderr and "LibraryNotFound" in run.stderr


def test_counter_stamps_go_into_each_unit_once(devsim, firmware, tmp_path):
    hex_path, image = firmware(8192)
    state = tmp_path / "stamps.state"
    for value in (1000, 1001):
        device = devsim()
        r = varnel.flash(device.port, hex=hex_path, stamps=["0x1D000100,u32le,counter:1000"],
                         stamp_state=state).check()
        assert [(s.address, s.format, s.value) for s in r.stamps] == [
            ("0x1D000100", "u32le", str(value))]
        stamped = bytearray(image)
        stamped[0x100:0x104] = value.to_bytes(4, "little")
        assert device.stop() == bytes(stamped)
        assert r.crc == binascii.crc_hqx(bytes(stamped), 0)
