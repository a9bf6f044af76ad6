#pragma once

// What the host platform's Direct3D 9, D3DX 9 and rasteriser share: the device's
// inside that the D3DX objects draw through and the rasteriser's entry points,
// over the object registry and the log texts.

#include <d3d9.h>

#include "hostplatform/Graphics.h"

#include "LogText.h"
#include "ObjectRegistry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hostplatform {

// --- Rasteriser ----------------------------------------------------------

struct Blend {
    bool enabled;
    DWORD source;
    DWORD destination;
};
// How D3DX lines and text always blend.
const Blend SOURCE_ALPHA_OVER = {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA};
bool BlendFactorSupported(DWORD factor);

struct RasterVertex {
    double x;
    double y;
    uint32_t colour;
};

void FillFrame(Frame& frame, int left, int top, int right, int bottom, uint32_t colour);
// Pixel centres at integer coordinates, top-left fill rule, as Direct3D 9
// rasterises; colours interpolated across the triangle.
void FillTriangle(Frame& frame, const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                  const Blend& blend);
// The rectangle a line segment of `width` covers, centred on it.
void FillBand(Frame& frame, float x0, float y0, float x1, float y1, float width, uint32_t colour);
// One line of text in the built-in 5x7 glyphs scaled to `height`, placed in
// `rect` by DT_CENTER / DT_RIGHT / DT_VCENTER and clipped to it.
void DrawGlyphs(Frame& frame, const std::string& text, const RECT& rect, DWORD format, int height,
                bool bold, uint32_t colour);

// --- The device, as the D3DX objects see it ------------------------------

class HostDevice;

// A D3DX object made on a device: it holds a reference on the device and
// must be told of a lost device before the device can be reset.
struct DeviceResource : GraphicsObjectBase {
    HostDevice* device = nullptr;
    bool toldLost = false;
    void OnFinalRelease() override;
};

class HostDevice : public IDirect3DDevice9, public GraphicsObjectBase {
  public:
    ULONG Release() override;
    HRESULT TestCooperativeLevel() override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                    const RGNDATA* dirtyRegion) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                  DWORD stencil) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                            UINT stride) override;
    void OnFinalRelease() override;

    // For the D3DX objects.
    void AddReference() { ++references; }
    void DropReference();
    void Attach(DeviceResource* resource) { resources_.push_back(resource); }
    bool InScene() const { return inScene_; }
    // While lost, drawing succeeds and changes nothing.
    bool Lost() const { return lostState != DEVICE_OK; }
    Frame& BackBuffer() { return backBuffer_; }
    // The states a line's Begin saves and its End puts back, as the state
    // block D3DX takes does.
    struct States {
        std::map<DWORD, DWORD> renderStates;
        DWORD fvf;
    };
    States SavedStates() const { return {renderStates_, fvf_}; }
    void RestoreStates(const States& states) {
        renderStates_ = states.renderStates;
        fvf_ = states.fvf;
    }

    // For Direct3D9.cpp.
    GraphicsObjectBase* parent = nullptr;
    HWND window = NULL;
    bool SetUpBackBuffer(const D3DPRESENT_PARAMETERS& parameters);
    void ResetRenderStates();
    enum LostState { DEVICE_OK, DEVICE_LOST, DEVICE_NOT_RESET };
    LostState lostState = DEVICE_OK;

  private:
    Frame backBuffer_;
    std::vector<DeviceResource*> resources_;
    std::map<DWORD, DWORD> renderStates_;
    DWORD fvf_ = 0;
    bool inScene_ = false;
};

} // namespace hostplatform
