#include "ui/qt/varnel_app.h"

#include <QApplication>
#include <csignal>
#include <cstdlib>

#include "base/log.h"
#include "base/version.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/port_table_variable.h"
#include "ui/qt/varnel_dlg.h"

CVarnelApp::CVarnelApp() {
    Log("%s", kTraceBanner);
    Log("[varnel] version %s\n", VarnelVersion());
}

int CVarnelApp::Run(int& argc, char** argv) {
    // Output errors of the trace are ignored: a reader of standard output that went away must
    // not end the program in the middle of an update.
    std::signal(SIGPIPE, SIG_IGN);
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
