// varnel: the firmware updater's dialog. See ui/qt/varnel_app.h.
#include "ui/qt/varnel_app.h"

namespace {

// Constructed while the program loads: the banner is the trace's first line.
CVarnelApp theApp;

}  // namespace

int main(int argc, char** argv) {
    return theApp.Run(argc, argv);
}
