// One JSON object on one line, keys in the order they were added: the events of --json.
//
//   CJsonLine("sentence").AddString("port", "/dev/ttyUSB0").AddString("text", "MCU erased").Text()
//   -> {"event":"sentence","port":"/dev/ttyUSB0","text":"MCU erased"}
//
// Bytes of a string that are not valid UTF-8 (a device path can hold any byte) come out as U+FFFD,
// so every line stays valid JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class CJsonLine {
  public:
    explicit CJsonLine(const char* event) { AddString("event", event); }

    CJsonLine& AddString(const char* key, const std::string& value);
    CJsonLine& AddBool(const char* key, bool value);
    CJsonLine& AddInt(const char* key, std::int64_t value);
    // A number with a fixed count of decimals (seconds with 3: 41.200).
    CJsonLine& AddFixed(const char* key, double value, int decimals);
    // An array of other lines' objects (the overall result's ports).
    CJsonLine& AddObjects(const char* key, const std::vector<CJsonLine>& objects);

    // An array of objects whose values are all strings (a unit's stamps).
    CJsonLine& AddStringObjects(
        const char* key,
        const std::vector<std::vector<std::pair<std::string, std::string>>>& objects);

    std::string Text() const;

  private:
    nlohmann::ordered_json Object = nlohmann::ordered_json::object();
};
