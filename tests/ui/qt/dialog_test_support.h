// Shared pieces of the dialog tests: the real dialog with its file dialog, port failure box and
// end of the trace replaced by recorders, answering the modal boxes it opens, firmware files, and
// its log as lines.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/files/files_test_support.h"
#include "ui/qt/varnel_dlg.h"

namespace dialog_test {

// Answers every file dialog with the same path (nothing: the user cancelled).
struct CFixedFileChoice {
    void SetPath(std::optional<std::string> path) { Path = std::move(path); }
    std::optional<std::string> Path;
};

// The port failure boxes the dialog would have shown.
struct CPortErrorRecord {
    std::vector<std::string> Messages;
    std::vector<std::string> Details;  // what the system said, for each failure
};

// The dialog as the program builds it, with the outside replaced: files come from Chooser, port
// failures go to Presenter, the trace is captured, and closing the trace is recorded along with
// what the dialog and its engine looked like at that moment.
struct CDialogHarness {
    struct CTraceEnd {
        std::string LogText;
        bool WorkerRunning = false;
        bool PortOpen = false;
    };

    explicit CDialogHarness(std::optional<std::vector<std::string>> ports =
                                std::vector<std::string>{"/nonexistent/varnel-port"}) {
        CVarnelDlgSettings settings;
        settings.Ports = std::move(ports);
        settings.ChooseFile = [this](const char*) { return Chooser.Path; };
        settings.ShowPortError = [this](const CPortOpenError& error) {
            Presenter.Messages.push_back(error.Message);
            Presenter.Details.push_back(error.Detail);
        };
        settings.EndTrace = [this] {
            CUpdater& engine = Dialog->GetWorkflow().GetEngine();
            TraceEnds.push_back(
                {Dialog->GetLogText(), engine.IsWorkerRunning(), engine.IsPortOpen()});
        };
        Dialog = std::make_unique<CVarnelDlg>(settings);
    }

    template <typename T>
    T* Find(const char* name) const {
        return Dialog->findChild<T*>(QString::fromUtf8(name));
    }
    CUpdater& Engine() { return Dialog->GetWorkflow().GetEngine(); }

    CTraceCapture Trace;  // the engine's trace, kept out of the test's output
    CFixedFileChoice Chooser;
    CPortErrorRecord Presenter;
    std::vector<CTraceEnd> TraceEnds;
    std::unique_ptr<CVarnelDlg> Dialog;
};

// The log box's lines as the dialog keeps them (LogText split at its CR LF line ends).
inline std::vector<std::string> LogLines(const std::string& logText) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = logText.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        lines.push_back(logText.substr(start, end - start));
    }
    return lines;
}

// Waits (the event loop running) for a modal window of type T, then hands it to act; gives up
// after timeoutMs. Used while the code under test runs the modal window's own loop.
template <typename T>
void WhenModalOpens(std::function<void(T*)> act, int timeoutMs = 5000) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, elapsed, timeoutMs] {
        T* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (window == nullptr && (*elapsed += 10) < timeoutMs) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (window != nullptr) {
            act(window);
        }
    });
    timer->start();
}

// Answers the next message box with button and records its text.
inline void AnswerMessageBox(QMessageBox::StandardButton button, QString* seenText = nullptr,
                             QMessageBox::StandardButtons* seenButtons = nullptr) {
    WhenModalOpens<QMessageBox>([=](QMessageBox* box) {
        if (seenText != nullptr) {
            *seenText = box->text();
        }
        if (seenButtons != nullptr) {
            *seenButtons = box->standardButtons();
        }
        box->button(button)->click();
    });
}

// An Intel HEX file of bytes at address (16 bytes a record), written to dir.
inline std::string WriteHexImage(const CTempDir& dir, const std::string& name,
                                 std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::string text;
    std::uint32_t upper = 0xFFFFFFFF;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(at);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            text += LinearAddressLine(static_cast<std::uint16_t>(upper));
        }
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        text += DataLine(
            static_cast<std::uint16_t>(a & 0xFFFF),
            std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    text += kEndOfFileLine;
    return dir.Write(name, text);
}

}  // namespace dialog_test
