// The call log's point, rectangle and real-number texts, which the host
// platform's Direct3D 9 and D3DX 9 share, and the one way a call goes into the log.

#include "LogText.h"

#include "hostplatform/CallLog.h"

#include <cstdlib>

namespace hostplatform {

std::string Real(float value) {
    // Fewest decimals that read back as the same single: 140, 71.5, 26.000002.
    const int MOST_DECIMALS = 9;
    char text[64];
    for (int decimals = 0; decimals <= MOST_DECIMALS; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) {
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string PointText(float x, float y) {
    return "(" + Real(x) + "," + Real(y) + ")";
}

std::string RectText(const RECT& rect) {
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom) + ")";
}

void LogCall(const std::string& object, const std::string& call, const std::string& result) {
    RecordCall((object.empty() ? "" : object + ".") + call + " -> " + result);
}

} // namespace hostplatform
