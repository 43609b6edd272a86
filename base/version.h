// The program's version, set once in the build (CMake's project VERSION): varnel-flash --version,
// the dialog's About box and the trace's second line all show it.
#pragma once

// "MAJOR.MINOR.PATCH", e.g. "1.0.0".
const char* VarnelVersion();

// "MAVO firmware updater V1.0": the product's name and the build's MAJOR.MINOR version, the
// main window's caption and the About box's first line.
const char* ProductCaption();
