#pragma once

// The host platform's Direct3D 9 and D3DX 9 objects with their reference counts,
// and the misuse of them that the host platform noticed.

#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

namespace hostplatform {

// Every host-platform object lives until ResetWorld, released or not, so a call
// on a released object is seen and reported instead of touching freed memory.
struct GraphicsObjectBase {
    virtual ~GraphicsObjectBase() = default;
    // Called once, when the count reaches zero: drop what the object holds.
    virtual void OnFinalRelease() {}
    std::string name;
    int references = 1;
};

// Takes ownership of `object` and names it after its kind: "Device", then
// "Device2"; with `numbered`, "Line1", "Line2" from the first on.
template <typename T>
T* AdoptObject(std::unique_ptr<T> object, const std::string& kind, bool numbered = false);
void RegisterObject(std::unique_ptr<GraphicsObjectBase> object, const std::string& kind,
                    bool numbered);
// Every object since ResetWorld, in creation order.
const std::vector<std::unique_ptr<GraphicsObjectBase>>& RegisteredObjects();

void ReportGraphicsError(const std::string& error);
// Logs and counts down a program's Release; a release of a released object is an error.
ULONG ReleaseObject(GraphicsObjectBase& object);
// False, with an error, when `method` is called on a released object.
bool CheckAlive(const GraphicsObjectBase& object, const char* method);
// A Begin or End call, logged as "method()": it opens or closes `open`, and
// opening an open one or closing a closed one is misuse, `misuse` saying how.
HRESULT OpenOrClose(GraphicsObjectBase& object, const char* method, bool& open, bool opening,
                    const char* misuse);

template <typename T>
T* AdoptObject(std::unique_ptr<T> object, const std::string& kind, bool numbered) {
    T* raw = object.get();
    RegisterObject(std::move(object), kind, numbered);
    return raw;
}

} // namespace hostplatform
