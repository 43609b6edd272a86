// CVarnelApp: the Windows program. Constructed while the program loads, it writes the trace's
// banner first; Run shows the main dialog modally and returns when it has closed.
#pragma once

#include <windows.h>

class CVarnelApp {
  public:
    CVarnelApp();
    int Run(HINSTANCE instance);
};
