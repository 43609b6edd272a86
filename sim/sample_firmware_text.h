// Intel HEX text for a made-up firmware image: the bundled sample that `varnel-flash --simulate`
// programs, and the files the tests build. Deterministic, so a run can be checked byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The image's bytes: a fixed pattern that is neither constant nor periodic on a record's length.
std::vector<std::uint8_t> SampleFirmwareBytes(std::size_t size);

// Intel HEX text placing `bytes` at `address`: an extended linear address record whenever the
// upper 16 bits change, data records of at most 16 bytes, then the end-of-file record. Lines end
// with a line feed.
std::string MakeIntelHex(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
