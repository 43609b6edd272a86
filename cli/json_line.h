// One JSON object on one line, built key by key in the order given: the events of --json.
//
//   CJsonLine("sentence").AddString("port", "/dev/ttyUSB0").AddString("text", "MCU erased").Text()
//   -> {"event":"sentence","port":"/dev/ttyUSB0","text":"MCU erased"}
#pragma once

#include <cstdint>
#include <string>

// The text as a JSON string, quotes included. Control characters are escaped; bytes that are not
// valid UTF-8 (a device path can hold any byte) become U+FFFD, so every line stays valid JSON.
std::string JsonString(const std::string& text);

class CJsonLine {
  public:
    explicit CJsonLine(const char* event) { AddString("event", event); }

    CJsonLine& AddString(const char* key, const std::string& value);
    CJsonLine& AddBool(const char* key, bool value);
    CJsonLine& AddInt(const char* key, std::int64_t value);
    // A number with a fixed count of decimals (seconds with 3).
    CJsonLine& AddFixed(const char* key, double value, int decimals);
    // A value that is JSON already (an array or object built elsewhere).
    CJsonLine& AddRaw(const char* key, const std::string& json);

    std::string Text() const { return Body + "}"; }

  private:
    void Key(const char* key);

    std::string Body = "{";
};
