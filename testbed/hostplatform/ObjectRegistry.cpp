// The registry of host-platform graphics objects that Direct3D9.cpp and D3DX9.cpp
// both create into, and the errors tests read back through GraphicsErrors.

#include "ObjectRegistry.h"

#include "hostplatform/Graphics.h"

#include "LogText.h"
#include "Resets.h"

#include <map>

namespace hostplatform {

namespace {
std::vector<std::unique_ptr<GraphicsObjectBase>> g_objects;
std::map<std::string, int> g_kindCounts;
std::vector<std::string> g_errors;
} // namespace

void ResetObjectRegistry() {
    g_objects.clear();
    g_kindCounts.clear();
    g_errors.clear();
}

void RegisterObject(std::unique_ptr<GraphicsObjectBase> object, const std::string& kind,
                    bool numbered) {
    const int count = ++g_kindCounts[kind];
    object->name = (numbered || count > 1) ? kind + std::to_string(count) : kind;
    g_objects.push_back(std::move(object));
}

const std::vector<std::unique_ptr<GraphicsObjectBase>>& RegisteredObjects() {
    return g_objects;
}

void ReportGraphicsError(const std::string& error) {
    g_errors.push_back(error);
}

ULONG ReleaseObject(GraphicsObjectBase& object) {
    if (object.references == 0) {
        ReportGraphicsError(object.name + ".Release on a released object");
        LogCall(object.name, "Release()", "released already");
        return 0;
    }
    const ULONG left = static_cast<ULONG>(--object.references);
    LogCall(object.name, "Release()", std::to_string(left));
    if (left == 0) {
        object.OnFinalRelease();
    }
    return left;
}

bool CheckAlive(const GraphicsObjectBase& object, const char* method) {
    if (object.references > 0) {
        return true;
    }
    ReportGraphicsError(object.name + "." + method + " on a released object");
    return false;
}

HRESULT OpenOrClose(GraphicsObjectBase& object, const char* method, bool& open, bool opening,
                    const char* misuse) {
    HRESULT result = D3D_OK;
    if (!CheckAlive(object, method)) {
        result = D3DERR_INVALIDCALL;
    } else if (open == opening) {
        ReportGraphicsError(object.name + "." + method + misuse);
        result = D3DERR_INVALIDCALL;
    } else {
        open = opening;
    }
    LogCall(object.name, std::string(method) + "()", Hex(result));
    return result;
}

std::vector<GraphicsObject> GraphicsObjects() {
    std::vector<GraphicsObject> objects;
    for (const std::unique_ptr<GraphicsObjectBase>& object : g_objects) {
        objects.push_back({object->name, object->references});
    }
    return objects;
}

std::vector<std::string> GraphicsErrors() {
    return g_errors;
}

} // namespace hostplatform
