// varnel.exe: the firmware updater's Windows dialog. See ui/win32/varnel_app.h.
#include "ui/win32/varnel_app.h"

namespace {

// Constructed while the program loads: the banner is the trace's first line.
CVarnelApp theApp;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return theApp.Run(instance);
}
