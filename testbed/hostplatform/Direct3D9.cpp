// The host platform's Direct3D 9: the Direct3D object and a windowed device drawing
// into a software back buffer, with the failures and losses tests script.

#include <d3d9.h>

#include "hostplatform/CallLog.h"
#include "hostplatform/World.h"

#include "GraphicsInternal.h"
#include "Resets.h"

#include <cstring>

namespace hostplatform {

namespace {

Frame g_presented;
int g_presentedCount = 0;

bool g_failDirect3DCreate = false;
bool g_failCreateDevice = false;
int g_beginSceneFailures = 0;
int g_resetFailures = 0;
int g_lostTestsLeft = 0;
bool g_lostNeedsReset = true;

// What a back buffer holds before anything is drawn into it: undefined on a
// real device, loud here so a frame presented without a Clear shows.
const uint32_t UNDEFINED_PIXELS = 0xFFFF00FF;
const DWORD HUD_VERTEX_FORMAT = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
const UINT HUD_VERTEX_STRIDE = 20; // x, y, z, rhw, colour
const DWORD VERTEX_PROCESSING_FLAGS = D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                      D3DCREATE_MIXED_VERTEXPROCESSING;

std::string RenderStateName(D3DRENDERSTATETYPE state) {
    switch (state) {
    case D3DRS_SRCBLEND:
        return "D3DRS_SRCBLEND";
    case D3DRS_DESTBLEND:
        return "D3DRS_DESTBLEND";
    case D3DRS_CULLMODE:
        return "D3DRS_CULLMODE";
    case D3DRS_ALPHABLENDENABLE:
        return "D3DRS_ALPHABLENDENABLE";
    case D3DRS_LIGHTING:
        return "D3DRS_LIGHTING";
    }
    return std::to_string(static_cast<int>(state));
}

std::string PrimitiveName(D3DPRIMITIVETYPE type) {
    return type == D3DPT_TRIANGLESTRIP ? "D3DPT_TRIANGLESTRIP"
                                       : std::to_string(static_cast<int>(type));
}

std::string ParametersText(const D3DPRESENT_PARAMETERS* p) {
    if (p == NULL) {
        return "NULL";
    }
    return "{" + std::to_string(p->BackBufferWidth) + "x" + std::to_string(p->BackBufferHeight) +
           ", format " + std::to_string(p->BackBufferFormat) + ", count " +
           std::to_string(p->BackBufferCount) + ", multisample " +
           std::to_string(p->MultiSampleType) + "/" + std::to_string(p->MultiSampleQuality) +
           ", swap " + std::to_string(p->SwapEffect) + ", window " + HandleText(p->hDeviceWindow) +
           ", windowed " + std::to_string(p->Windowed) + ", depth " +
           std::to_string(p->EnableAutoDepthStencil) + "/" +
           std::to_string(p->AutoDepthStencilFormat) + ", flags " + Hex(p->Flags) + ", refresh " +
           std::to_string(p->FullScreen_RefreshRateInHz) + ", interval " +
           std::to_string(p->PresentationInterval) + "}";
}

class HostDirect3D : public IDirect3D9, public GraphicsObjectBase {
  public:
    ULONG Release() override { return ReleaseObject(*this); }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
        const std::string call = "CreateDevice(" + std::to_string(adapter) + ", " +
                                 std::to_string(deviceType) + ", " + HandleText(focusWindow) +
                                 ", " + Hex(behaviorFlags) + ", " + ParametersText(parameters);
        if (!CheckAlive(*this, "CreateDevice")) {
            return D3DERR_INVALIDCALL;
        }
        HostDevice* created = nullptr;
        const HRESULT result =
            Create(adapter, deviceType, focusWindow, behaviorFlags, parameters, &created);
        if (device != NULL) {
            *device = created;
        }
        LogCall(name, call + ", &" + (created ? created->name : "NULL") + ")", Hex(result));
        return result;
    }

  private:
    HRESULT Create(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                   D3DPRESENT_PARAMETERS* parameters, HostDevice** created) {
        if (parameters == NULL || adapter != D3DADAPTER_DEFAULT || deviceType != D3DDEVTYPE_HAL) {
            return D3DERR_INVALIDCALL;
        }
        // Exactly one kind of vertex processing, as Direct3D insists.
        const DWORD processing = behaviorFlags & VERTEX_PROCESSING_FLAGS;
        if (processing == 0 || (processing & (processing - 1)) != 0) {
            return D3DERR_INVALIDCALL;
        }
        if (g_failCreateDevice) {
            return D3DERR_NOTAVAILABLE;
        }
        if (!parameters->Windowed) {
            ReportGraphicsError("CreateDevice: only windowed devices are played");
            return D3DERR_INVALIDCALL;
        }
        std::unique_ptr<HostDevice> device(new HostDevice);
        device->window = parameters->hDeviceWindow ? parameters->hDeviceWindow : focusWindow;
        if (!device->SetUpBackBuffer(*parameters)) {
            return D3DERR_INVALIDCALL;
        }
        device->parent = this;
        ++references; // a device keeps its Direct3D object alive
        device->ResetRenderStates();
        *created = AdoptObject(std::move(device), "Device");
        return D3D_OK;
    }
};

} // namespace

// --- Device --------------------------------------------------------------

void DeviceResource::OnFinalRelease() {
    device->DropReference();
}

ULONG HostDevice::Release() {
    return ReleaseObject(*this);
}

void HostDevice::DropReference() {
    if (--references == 0) {
        OnFinalRelease();
    }
}

void HostDevice::OnFinalRelease() {
    // A device ends by finishing the frames still queued for its window
    // (Wine's wined3d does so on a thread of its own); with the window gone
    // there is nothing to finish them on, and Wine 10 ends the process at a
    // window it scales for the DPI.
    if (!WindowExists(window)) {
        ReportGraphicsError(name + " ended after its window was destroyed");
    }
    if (--parent->references == 0) {
        parent->OnFinalRelease();
    }
}

bool HostDevice::SetUpBackBuffer(const D3DPRESENT_PARAMETERS& parameters) {
    int width = static_cast<int>(parameters.BackBufferWidth);
    int height = static_cast<int>(parameters.BackBufferHeight);
    // A windowed device with no size given takes the window's client area.
    if (width == 0 || height == 0) {
        int clientWidth = 0;
        int clientHeight = 0;
        if (window == NULL || !ClientSize(window, &clientWidth, &clientHeight)) {
            return false;
        }
        width = width == 0 ? clientWidth : width;
        height = height == 0 ? clientHeight : height;
    }
    if (width <= 0 || height <= 0) {
        return false;
    }
    backBuffer_.width = width;
    backBuffer_.height = height;
    backBuffer_.pixels.assign(static_cast<size_t>(width) * height, UNDEFINED_PIXELS);
    return true;
}

void HostDevice::ResetRenderStates() {
    renderStates_ = {{D3DRS_CULLMODE, D3DCULL_CCW},
                     {D3DRS_LIGHTING, TRUE},
                     {D3DRS_ALPHABLENDENABLE, FALSE},
                     {D3DRS_SRCBLEND, D3DBLEND_ONE},
                     {D3DRS_DESTBLEND, D3DBLEND_ZERO}};
    fvf_ = 0;
}

HRESULT HostDevice::TestCooperativeLevel() {
    HRESULT result = D3D_OK;
    if (CheckAlive(*this, "TestCooperativeLevel")) {
        if (lostState == DEVICE_LOST) {
            if (g_lostTestsLeft > 0) {
                --g_lostTestsLeft;
            } else {
                lostState = g_lostNeedsReset ? DEVICE_NOT_RESET : DEVICE_OK;
            }
        }
        result = lostState == DEVICE_LOST
                     ? D3DERR_DEVICELOST
                     : (lostState == DEVICE_NOT_RESET ? D3DERR_DEVICENOTRESET : D3D_OK);
    }
    LogCall(name, "TestCooperativeLevel()", Hex(result));
    return result;
}

HRESULT HostDevice::Reset(D3DPRESENT_PARAMETERS* parameters) {
    const std::string call = "Reset(" + ParametersText(parameters) + ")";
    HRESULT result = D3D_OK;
    if (!CheckAlive(*this, "Reset") || parameters == NULL) {
        result = D3DERR_INVALIDCALL;
    } else if (inScene_) {
        ReportGraphicsError(name + ".Reset inside a scene");
        result = D3DERR_INVALIDCALL;
    } else if (g_resetFailures > 0) {
        --g_resetFailures;
        result = D3DERR_INVALIDCALL;
    } else if (lostState == DEVICE_LOST) {
        result = D3DERR_DEVICELOST;
    } else {
        for (const DeviceResource* resource : resources_) {
            if (resource->references > 0 && !resource->toldLost) {
                ReportGraphicsError(name + ".Reset while " + resource->name +
                                    " was not told of the lost device");
                result = D3DERR_INVALIDCALL;
            }
        }
        if (result == D3D_OK && !SetUpBackBuffer(*parameters)) {
            result = D3DERR_INVALIDCALL;
        }
        if (result == D3D_OK) {
            ResetRenderStates();
            lostState = DEVICE_OK;
        }
    }
    LogCall(name, call, Hex(result));
    return result;
}

HRESULT HostDevice::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                            const RGNDATA* dirtyRegion) {
    const std::string call = "Present(" + HandleText(sourceRect) + ", " + HandleText(destRect) +
                             ", " + HandleText(destWindow) + ", " + HandleText(dirtyRegion) + ")";
    HRESULT result = D3D_OK;
    if (!CheckAlive(*this, "Present")) {
        result = D3DERR_INVALIDCALL;
    } else if (inScene_) {
        ReportGraphicsError(name + ".Present inside a scene");
        result = D3DERR_INVALIDCALL;
    } else if (sourceRect || destRect || destWindow || dirtyRegion) {
        ReportGraphicsError(name + ".Present: only whole-window presents are played");
        result = D3DERR_INVALIDCALL;
    } else if (Lost()) {
        result = D3DERR_DEVICELOST;
    } else {
        g_presented = backBuffer_;
        ++g_presentedCount;
    }
    LogCall(name, call, Hex(result));
    return result;
}

HRESULT HostDevice::BeginScene() {
    if (g_beginSceneFailures > 0 && references > 0) {
        --g_beginSceneFailures;
        LogCall(name, "BeginScene()", Hex(D3DERR_INVALIDCALL));
        return D3DERR_INVALIDCALL;
    }
    return OpenOrClose(*this, "BeginScene", inScene_, true, " inside a scene");
}

HRESULT HostDevice::EndScene() {
    return OpenOrClose(*this, "EndScene", inScene_, false, " outside a scene");
}

HRESULT HostDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                          DWORD stencil) {
    std::string rectsText = "NULL";
    if (rects != NULL) {
        rectsText = "[";
        for (DWORD i = 0; i < count; ++i) {
            const RECT rect = {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
            rectsText += (i ? " " : "") + RectText(rect);
        }
        rectsText += "]";
    }
    const std::string call = "Clear(" + std::to_string(count) + ", " + rectsText + ", " +
                             Hex(flags) + ", " + ColourText(colour) + ", " + Real(z) + ", " +
                             std::to_string(stencil) + ")";
    HRESULT result = D3D_OK;
    if (!CheckAlive(*this, "Clear") || (count != 0 && rects == NULL)) {
        result = D3DERR_INVALIDCALL;
    } else if ((flags & D3DCLEAR_TARGET) != 0 && !Lost()) {
        const Frame& frame = backBuffer_;
        if (rects == NULL) {
            FillFrame(backBuffer_, 0, 0, frame.width, frame.height, colour);
        }
        for (DWORD i = 0; rects != NULL && i < count; ++i) {
            FillFrame(backBuffer_, rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2, colour);
        }
    }
    LogCall(name, call, Hex(result));
    return result;
}

HRESULT HostDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    HRESULT result = D3D_OK;
    if (!CheckAlive(*this, "SetRenderState")) {
        result = D3DERR_INVALIDCALL;
    } else {
        renderStates_[state] = value;
    }
    LogCall(name, "SetRenderState(" + RenderStateName(state) + ", " + std::to_string(value) + ")",
            Hex(result));
    return result;
}

HRESULT HostDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    HRESULT result = D3D_OK;
    if (!CheckAlive(*this, "SetTexture")) {
        result = D3DERR_INVALIDCALL;
    } else if (texture != NULL) {
        ReportGraphicsError(name + ".SetTexture: textures are not played");
        result = D3DERR_INVALIDCALL;
    }
    LogCall(name, "SetTexture(" + std::to_string(stage) + ", " + HandleText(texture) + ")",
            Hex(result));
    return result;
}

HRESULT HostDevice::SetFVF(DWORD fvf) {
    HRESULT result = D3D_OK;
    if (!CheckAlive(*this, "SetFVF")) {
        result = D3DERR_INVALIDCALL;
    } else {
        fvf_ = fvf;
    }
    LogCall(name, "SetFVF(" + Hex(fvf) + ")", Hex(result));
    return result;
}

HRESULT HostDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount,
                                    const void* vertices, UINT stride) {
    // Strips only: the HUD draws nothing else.
    const UINT vertexCount = primitiveCount + 2;
    const bool readable = vertices != NULL && stride == HUD_VERTEX_STRIDE &&
                          fvf_ == HUD_VERTEX_FORMAT && type == D3DPT_TRIANGLESTRIP;
    std::vector<RasterVertex> points;
    std::string verticesText = "[";
    for (UINT i = 0; readable && primitiveCount > 0 && i < vertexCount; ++i) {
        const char* bytes = static_cast<const char*>(vertices) + i * stride;
        float xyzw[4];
        DWORD colour;
        std::memcpy(xyzw, bytes, sizeof xyzw);
        std::memcpy(&colour, bytes + sizeof xyzw, sizeof colour);
        points.push_back({xyzw[0], xyzw[1], colour});
        verticesText += (i ? " " : "") + PointText(xyzw[0], xyzw[1]) + " " + ColourText(colour);
    }
    verticesText += "]";

    HRESULT result = D3D_OK;
    const DWORD source = renderStates_[D3DRS_SRCBLEND];
    const DWORD destination = renderStates_[D3DRS_DESTBLEND];
    const bool blending = renderStates_[D3DRS_ALPHABLENDENABLE] != FALSE;
    if (!CheckAlive(*this, "DrawPrimitiveUP")) {
        result = D3DERR_INVALIDCALL;
    } else if (!inScene_) {
        ReportGraphicsError(name + ".DrawPrimitiveUP outside a scene");
        result = D3DERR_INVALIDCALL;
    } else if (!readable) {
        ReportGraphicsError(name +
                            ".DrawPrimitiveUP: only XYZRHW|DIFFUSE triangle strips are played");
        result = D3DERR_INVALIDCALL;
    } else if (blending && !(BlendFactorSupported(source) && BlendFactorSupported(destination))) {
        ReportGraphicsError(name + ".DrawPrimitiveUP: blend factor not played");
        result = D3DERR_INVALIDCALL;
    } else if (!Lost()) {
        const Blend blend = {blending, source, destination};
        const DWORD cull = renderStates_[D3DRS_CULLMODE];
        for (UINT t = 0; t < primitiveCount; ++t) {
            // Every other strip triangle is taken the other way round, so the
            // whole strip keeps one winding.
            const bool flip = t % 2 == 1;
            const RasterVertex& a = points[t + (flip ? 1 : 0)];
            const RasterVertex& b = points[t + (flip ? 0 : 1)];
            const RasterVertex& c = points[t + 2];
            // Positive is clockwise on screen (y down).
            const double winding = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
            if ((cull == D3DCULL_CCW && winding < 0) || (cull == D3DCULL_CW && winding > 0)) {
                continue;
            }
            FillTriangle(backBuffer_, a, b, c, blend);
        }
    }
    LogCall(name,
            "DrawPrimitiveUP(" + PrimitiveName(type) + ", " + std::to_string(primitiveCount) +
                ", " + verticesText + ", " + std::to_string(stride) + ")",
            Hex(result));
    return result;
}

// --- Test-facing API -----------------------------------------------------

void FailDirect3DCreate9() {
    g_failDirect3DCreate = true;
}
void FailCreateDevice() {
    g_failCreateDevice = true;
}
void FailBeginScenes(int count) {
    g_beginSceneFailures = count;
}
void FailResets(int count) {
    g_resetFailures = count;
}

void LoseDevice(int lostTests, bool needsReset) {
    g_lostTestsLeft = lostTests;
    g_lostNeedsReset = needsReset;
    for (const std::unique_ptr<GraphicsObjectBase>& object : RegisteredObjects()) {
        HostDevice* device = dynamic_cast<HostDevice*>(object.get());
        if (device != nullptr && device->references > 0) {
            device->lostState = HostDevice::DEVICE_LOST;
        }
    }
}

const Frame& PresentedFrame() {
    return g_presented;
}

int PresentedFrameCount() {
    return g_presentedCount;
}

void ResetDirect3DWorld() {
    g_presented = Frame();
    g_presentedCount = 0;
    g_failDirect3DCreate = false;
    g_failCreateDevice = false;
    g_beginSceneFailures = 0;
    g_resetFailures = 0;
    g_lostTestsLeft = 0;
    g_lostNeedsReset = true;
}

} // namespace hostplatform

IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
    // Both SDK version values a Direct3D 9 program may carry are accepted.
    const UINT OLDER_SDK_VERSION = 31;
    IDirect3D9* created = NULL;
    std::string name = "NULL";
    if (!hostplatform::g_failDirect3DCreate &&
        (sdkVersion == D3D_SDK_VERSION || sdkVersion == OLDER_SDK_VERSION)) {
        hostplatform::HostDirect3D* direct3d = hostplatform::AdoptObject(
            std::unique_ptr<hostplatform::HostDirect3D>(new hostplatform::HostDirect3D),
            "Direct3D");
        created = direct3d;
        name = direct3d->name;
    }
    hostplatform::LogCall("", "Direct3DCreate9(" + std::to_string(sdkVersion) + ")", name);
    return created;
}
