#include "engine/answer_timing.h"

#include <algorithm>

namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <typename Value>
double Median(std::vector<Value> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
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

std::optional<CSlowAnswers> CAnswerTiming::BytesArrived(Clock::time_point at) {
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
    std::optional<CSlowAnswers> verdict = Judge(waiting.Kind, window.Samples);
    Said = verdict.has_value();
    return verdict;
}

std::optional<CSlowAnswers> CAnswerTiming::Judge(EExchange kind,
                                                 const std::vector<CSample>& samples) {
    std::vector<double> answers;
    std::vector<double> frames;
    std::vector<double> firstBytes;
    for (const CSample& sample : samples) {
        answers.push_back(sample.AnswerMs);
        frames.push_back(sample.FrameLineMs);
        firstBytes.push_back(sample.FirstByteLineMs);
    }
    CSlowAnswers slow;
    slow.Kind = kind;
    slow.AnswerMs = Median(answers);
    slow.LineMs = Median(firstBytes);
    slow.Exchanges = samples.size();
    const double late = slow.AnswerMs - slow.LineMs;
    if (late < kClearlyLateMs || late > kLongestHoldMs) {
        return std::nullopt;
    }
    const double frameMs = Median(frames);
    slow.SpeedShare = (frameMs + slow.LineMs) / (frameMs + slow.AnswerMs);
    return slow;
}
