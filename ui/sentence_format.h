// Sentences for the log box carry numbers through positional placeholders: "%1!d!" stands for the
// first argument and "%2!d!" for the second, each written as a signed decimal.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Replaces every "%N!d!" (N from 1 to 9) by the N-th argument. A placeholder without an argument,
// and any other text, is copied as it stands.
std::string FormatSentence(const char* pattern, std::initializer_list<std::int32_t> arguments);
