#include "ui/qt/varnel_app.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/version.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/port_table_variable.h"
#include "ui/qt/varnel_dlg.h"

CVarnelApp::CVarnelApp() {
    // Output errors of the trace are ignored: a reader of standard output that went away must
    // not end the program in the middle of an update, nor before its first line.
    std::signal(SIGPIPE, SIG_IGN);
    // The trace is read while the program runs (tail -f) and must hold the last line before a
    // crash, so it goes out a line at a time into a file or a pipe too.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    Log("%s", kTraceBanner);
    Log("[varnel] version %s\n", VarnelVersion());
}

int CVarnelApp::Run(int& argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("varnel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("varnel"));
    QApplication::setWindowIcon(LoadAppIcon());

    CVarnelDlgSettings settings;
    settings.Ports = ParsePortTableVariable(std::getenv(kPortTableVariable));
    {
        // Destroyed before the application: the worker stops, the port and files close.
        CVarnelDlg dialog(settings);
        dialog.exec();
    }
    return 0;
}
