#include "ui/win32/varnel_app.h"

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "base/log.h"
#include "ui/win32/varnel_dlg.h"

CVarnelApp::CVarnelApp() {
    // The trace is the same bytes as on Linux: lines end in a line feed alone.
    _setmode(_fileno(stdout), _O_BINARY);
    Log("%s", kTraceBanner);
}

int CVarnelApp::Run(HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
    {
        // Destroyed before the program ends: the worker stops, the port and the files close.
        CVarnelDlg dialog;
        dialog.DoModal(instance);
    }
    return 0;
}
