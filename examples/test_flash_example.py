"""A production test that flashes the unit first, with pytest and varnel.

Here the unit is the simulated device (varnel-devsim, which prints the pseudo-terminal it
serves); on a station the fixture would pick the board by its adapter's serial number instead:
varnel.flash("serial:A10K3XYZ", hex=FIRMWARE).

    VARNEL_DEVSIM=build/default/bin/varnel-devsim pytest examples/test_flash_example.py
"""

import binascii
import os
import subprocess
from pathlib import Path

import pytest

import varnel

FIRMWARE = Path(__file__).with_name("example_firmware.hex")


@pytest.fixture
def unit():
    """A powered device on a serial port: its port's name. (The simulated unit is reset into its
    bootloader a moment after its application starts, as a station's fixture would do.)"""
    device = subprocess.Popen([os.environ["VARNEL_DEVSIM"], "--no-fpga", "--reset-after", "100",
                               "--exit-on-stdin-eof"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    yield device.stdout.readline().strip()
    device.stdin.close()
    device.wait(timeout=30)
    device.stdout.close()


@pytest.fixture
def flashed_unit(unit):
    """The unit with the firmware under test on it (the test stops here if it could not be)."""
    result = varnel.flash(unit, hex=FIRMWARE, on_sentence=print).check()
    print(f"flashed {result.bytes_written} bytes in {result.seconds:.2f} s")
    return unit, result


def test_unit_holds_the_firmware(flashed_unit):
    port, result = flashed_unit
    image = bytes.fromhex("".join(line[9:-2] for line in FIRMWARE.read_text().split()
                                  if line[7:9] == "00"))
    assert result.crc == binascii.crc_hqx(image, 0)
    # The same file again: the unit already holds it, nothing is erased.
    again = varnel.flash(port, hex=FIRMWARE, check="skip-if-current").check()
    assert again.firmware_current and again.bytes_written == 0
