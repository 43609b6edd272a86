#include "engine/answer_timing.h"

#include <algorithm>

namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The value a quarter of the way up: a busy machine only ever adds to a wait (a thread woken
// late), so the lower quartile is what the line and the adapter give, with little of the noise.
double LowerQuartile(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 4];
}

}  // namespace

void CAnswerTiming::Reset() {
    *this = CAnswerTiming();
}

void CAnswerTiming::FrameSent(std::optional<EExchange> kind, Clock::time_point lastByteLeft,
                              Clock::duration frameLineTime, Clock::duration firstByteLineTime) {
    Waiting.reset();
    if (!kind || Said || Windows[static_cast<int>(*kind)].Decided) {
        return;
    }
    Waiting = CWaiting{*kind, lastByteLeft, Ms(frameLineTime), Ms(firstByteLineTime)};
}

std::optional<CAnswerVerdict> CAnswerTiming::BytesArrived(Clock::time_point at) {
    if (!Waiting) {
        return std::nullopt;
    }
    const CWaiting waiting = *Waiting;
    Waiting.reset();
    CWindow& window = Windows[static_cast<int>(waiting.Kind)];
    // The line time is an estimate: an answer a little early counts as on time.
    const double answerMs = std::max(0.0, Ms(at - waiting.LastByteLeft));
    window.Samples.push_back({answerMs, waiting.FrameLineMs, waiting.FirstByteLineMs});
    if (!window.FirstAt) {
        window.FirstAt = at;
    }
    const bool enough =
        window.Samples.size() >= kExchanges ||
        (window.Samples.size() >= kFewestExchanges && at - *window.FirstAt >= kWindow);
    if (!enough) {
        return std::nullopt;
    }
    window.Decided = true;
    const CAnswerVerdict verdict = Judge(waiting.Kind, window.Samples);
    Said = verdict.HeldBack;
    return verdict;
}

CAnswerVerdict CAnswerTiming::Judge(EExchange kind, const std::vector<CSample>& samples) {
    std::vector<double> answers;
    std::vector<double> frames;
    std::vector<double> firstBytes;
    for (const CSample& sample : samples) {
        answers.push_back(sample.AnswerMs);
        frames.push_back(sample.FrameLineMs);
        firstBytes.push_back(sample.FirstByteLineMs);
    }
    CAnswerVerdict verdict;
    verdict.Kind = kind;
    verdict.AnswerMs = LowerQuartile(answers);
    verdict.LineMs = LowerQuartile(firstBytes);
    verdict.Exchanges = samples.size();
    const double frameMs = LowerQuartile(frames);
    verdict.SpeedShare = (frameMs + verdict.LineMs) / (frameMs + verdict.AnswerMs);
    const double late = verdict.AnswerMs - verdict.LineMs;
    verdict.HeldBack = late >= kClearlyLateMs && late <= kLongestHoldMs;
    return verdict;
}
