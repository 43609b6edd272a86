// Text between the program (UTF-8 std::string) and the wide Win32 calls.
#pragma once

#include <string>

std::wstring Widen(const std::string& utf8);
std::string NarrowUtf8(const std::wstring& wide);
// A path as the C runtime's fopen takes it (the ANSI code page); the short form of the path when
// a character has no place in that code page. Empty when neither names the file.
std::string PathForFopen(const std::wstring& path);
