// The call log every host-platform call is recorded in, the host platform's clock, and
// ResetWorld, which puts every part back for the next test.

#include "hostplatform/CallLog.h"

#include "Resets.h"
#include "SystemWorld.h"

namespace hostplatform {

namespace {
std::vector<std::string> g_calls;
unsigned long long g_now = 0;
} // namespace

void RecordCall(const std::string& call) {
    g_calls.push_back(call);
}

const std::vector<std::string>& CallLog() {
    return g_calls;
}

void ClearCallLog() {
    g_calls.clear();
}

std::vector<std::string> CallsNamed(const std::vector<std::string>& names) {
    std::vector<std::string> picked;
    for (const std::string& call : g_calls) {
        const std::string name = call.substr(0, call.find('('));
        for (const std::string& wanted : names) {
            if (name == wanted) {
                picked.push_back(call);
                break;
            }
        }
    }
    return picked;
}

unsigned long long Now() {
    return g_now;
}

void AdvanceClock(unsigned long long milliseconds) {
    g_now += milliseconds;
}

void ResetWorld() {
    g_calls.clear();
    g_now = 0;
    ResetKernelWorld();
    ResetWindowWorld();
    ResetObjectRegistry();
    ResetDirect3DWorld();
    ResetD3DXWorld();
}

} // namespace hostplatform
