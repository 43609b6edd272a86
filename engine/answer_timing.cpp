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

CAnswerTiming::Clock::duration CAnswerTiming::HoldBeforeWriting(
    std::optional<EExchange> kind) const {
    if (!kind || Said) {
        return Clock::duration::zero();
    }
    const CWindow& window = Windows[static_cast<int>(*kind)];
    if (window.Stage != EStage::Testing) {
        return Clock::duration::zero();
    }
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(window.Verdict.HoldMs));
}

void CAnswerTiming::FrameSent(std::optional<EExchange> kind, Clock::time_point lastByteLeft,
                              Clock::duration frameLineTime, Clock::duration firstByteLineTime) {
    Waiting.reset();
    if (!kind || Said || Windows[static_cast<int>(*kind)].Stage == EStage::Decided) {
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
    // The line time is an estimate: an answer a little early counts as on time.
    const CSample sample{std::max(0.0, Ms(at - waiting.LastByteLeft)), waiting.FrameLineMs,
                         waiting.FirstByteLineMs};
    const std::optional<CAnswerVerdict> verdict =
        Take(Windows[static_cast<int>(waiting.Kind)], waiting.Kind, sample, at);
    Said = verdict && verdict->HeldBack;
    return verdict;
}

std::optional<CAnswerVerdict> CAnswerTiming::Take(CWindow& window, EExchange kind,
                                                  const CSample& sample, Clock::time_point at) {
    if (window.Stage == EStage::Testing) {
        window.TestAnswersMs.push_back(sample.AnswerMs);
        if (window.TestAnswersMs.size() < kTestFrames) {
            return std::nullopt;
        }
        // The quickest answer to a held-back frame: a timer's tick came as before, so its wait
        // shrank by about the hold; a device's own time did not move.
        CAnswerVerdict& verdict = window.Verdict;
        verdict.HeldAnswerMs =
            *std::min_element(window.TestAnswersMs.begin(), window.TestAnswersMs.end());
        verdict.HeldBack = verdict.HeldAnswerMs <= verdict.AnswerMs - verdict.HoldMs / 2;
        window.Stage = EStage::Decided;
        return verdict;
    }
    window.Samples.push_back(sample);
    if (!window.FirstAt) {
        window.FirstAt = at;
    }
    const bool enough =
        window.Samples.size() >= kExchanges ||
        (window.Samples.size() >= kFewestExchanges && at - *window.FirstAt >= kWindow);
    if (!enough) {
        return std::nullopt;
    }
    CAnswerVerdict verdict = Summarize(kind, window.Samples);
    const double late = verdict.AnswerMs - verdict.LineMs;
    if (late < kClearlyLateMs) {
        window.Stage = EStage::Decided;
        return verdict;
    }
    verdict.HoldMs = std::min(late / 2, kLongestHoldMs);
    window.Verdict = verdict;
    window.Stage = EStage::Testing;
    return std::nullopt;
}

CAnswerVerdict CAnswerTiming::Summarize(EExchange kind, const std::vector<CSample>& samples) {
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
    return verdict;
}
