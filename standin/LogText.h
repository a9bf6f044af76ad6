#pragma once

// How every part of the stand-in writes handles, windows and objects into
// the call log.

#include <cstdint>
#include <cstdio>
#include <string>

namespace standin {

inline std::string Hex(uintptr_t value) {
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// "NULL", or the pointer in hex: 0x10010.
inline std::string HandleText(const void* handle) {
    return handle == nullptr ? "NULL" : Hex(reinterpret_cast<uintptr_t>(handle));
}

} // namespace standin
