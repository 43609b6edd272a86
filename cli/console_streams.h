// Standard output and standard error as several updates at once share them: each line is written
// whole and flushed at once, so lines of different ports never mix and a pipe sees them as they
// happen. What is drawn under the lines on a terminal (the ports' progress) is wiped before each
// line and drawn again after it.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

// Drawn on the console under the lines; called with the streams' lock held.
class CConsoleOverlay {
  public:
    virtual ~CConsoleOverlay() = default;
    virtual void Wipe() = 0;
    virtual void Draw() = 0;
};

class CConsoleStreams {
  public:
    CConsoleStreams(std::FILE* out, std::FILE* err) : Out(out), Err(err) {}
    CConsoleStreams(const CConsoleStreams&) = delete;
    CConsoleStreams& operator=(const CConsoleStreams&) = delete;

    // The line and a line end, as one unit.
    void WriteOut(const std::string& line) { Write(Out, line); }
    void WriteErr(const std::string& line) { Write(Err, line); }

    std::FILE* GetOut() const { return Out; }
    std::FILE* GetErr() const { return Err; }

    // The overlay (nullptr: none) must stay alive while it is set.
    void SetOverlay(CConsoleOverlay* overlay) {
        std::lock_guard<std::mutex> guard(Lock);
        Overlay = overlay;
    }
    // Runs action with the lock held, so that no line is written meanwhile.
    template <typename Action>
    void Locked(Action&& action) {
        std::lock_guard<std::mutex> guard(Lock);
        action();
    }

  private:
    void Write(std::FILE* file, const std::string& line) {
        std::lock_guard<std::mutex> guard(Lock);
        if (Overlay != nullptr) {
            Overlay->Wipe();
        }
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fflush(file);
        if (Overlay != nullptr) {
            Overlay->Draw();
        }
    }

    std::mutex Lock;
    std::FILE* Out;
    std::FILE* Err;
    CConsoleOverlay* Overlay = nullptr;
};
