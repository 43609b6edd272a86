#include "cli/text_reporter.h"

CTextReporter::CTextReporter(CConsoleStreams& streams, std::string prefix, CProgressBar* bar)
    : Streams(streams), Prefix(std::move(prefix)), Bar(bar) {}

void CTextReporter::ClearBar() {
    if (Bar != nullptr) {
        Bar->Clear();
    }
}

void CTextReporter::Sentence(const std::string& text) {
    ClearBar();
    Streams.WriteOut(Prefix + text);
}

void CTextReporter::Error(const std::string& text) {
    ClearBar();
    Streams.WriteErr("varnel-flash: " + Prefix + text);
}

void CTextReporter::Hint(const CLinkHint& hint) {
    ClearBar();
    Streams.WriteErr("varnel-flash: " + Prefix + "hint: " + hint.Text);
}

void CTextReporter::Progress(const CProgressSample& sample, Clock::time_point now) {
    if (Bar != nullptr) {
        Bar->Update(sample, now);
    }
}

void CTextReporter::Finished(const CPortResult& /*result*/) {
    ClearBar();
}
