#ifndef VESKAR_PLATFORM_ASCII_H_
#define VESKAR_PLATFORM_ASCII_H_

// Case rules for protocol words (header names, schemes, host names, cookie
// attributes): only A-Z and a-z pair up; every other byte, UTF-8 included, matches
// only itself. Pure and thread-safe.

#include <string_view>

namespace veskar::platform {

constexpr char ToLowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` are equal once A-Z are read as a-z.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_ASCII_H_
