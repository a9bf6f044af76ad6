#pragma once

// How every part of the host platform writes numbers, handles, colours, points and
// rectangles into the call log, so that the whole log reads alike.

#include <windows.h>

#include <cstdio>
#include <string>
#include <type_traits>

namespace hostplatform {

// The bits of an integer in upper-case hex, at least `digits` of them: 0x0,
// 0xC000, an HRESULT as 0x8876086C, a host pointer as 0x55D0C0DE1234.
template <typename Integer> std::string Hex(Integer value, int digits = 1) {
    using Bits = std::make_unsigned_t<Integer>;
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits,
                  static_cast<unsigned long long>(static_cast<Bits>(value)));
    return text;
}

// "NULL", or the pointer in hex: 0x10010.
inline std::string HandleText(const void* handle) {
    return handle == nullptr ? "NULL" : Hex(reinterpret_cast<uintptr_t>(handle));
}

// 0xAARRGGBB, always all eight digits: 0x66000000.
inline std::string ColourText(uint32_t colour) {
    return Hex(colour, 8);
}

std::string Real(float value);           // shortest text that reads back as `value`
std::string PointText(float x, float y); // (71.5,30)
std::string RectText(const RECT& rect);  // (40,22,140,38)

// Records "object.call -> result", or "call -> result" without an object.
void LogCall(const std::string& object, const std::string& call, const std::string& result);

} // namespace hostplatform
