// Input files for the command-line tests, in a directory of their own that goes with the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CCliFiles {
  public:
    // The small firmware the tests flash: this many bytes at the program flash's start.
    static constexpr std::uint32_t kImageAddress = 0x1D000000;
    static constexpr std::size_t kImageSize = 1024;

    CCliFiles();
    ~CCliFiles();
    CCliFiles(const CCliFiles&) = delete;
    CCliFiles& operator=(const CCliFiles&) = delete;

    // Writes a file under the directory and returns its path.
    std::string Write(const std::string& name, const std::string& content) const;
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& content) const;
    std::string PathOf(const std::string& name) const { return Directory + "/" + name; }
    const std::string& Dir() const { return Directory; }

    // Ready-made files.
    std::string GoodHex() const { return PathOf("good.hex"); }
    std::string Algo() const { return PathOf("algo.vme"); }
    std::string Data() const { return PathOf("data.vme"); }
    static std::vector<std::uint8_t> ImageBytes();
    static std::vector<std::uint8_t> AlgoBytes();
    static std::vector<std::uint8_t> DataBytes();

  private:
    std::string Directory;
};
