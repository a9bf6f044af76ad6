#include "hud/Renderer.h"

#include <d3d9.h>
#include <d3dx9.h>

#include <cmath>

#include "hud/HudLayout.h"
#include "shell/OverlayCycle.h"

namespace {

IDirect3D9* g_direct3d = NULL;
IDirect3DDevice9* g_device = NULL;
ID3DXLine* g_lines[HUD_SEGMENT_COUNT] = {};
ID3DXFont* g_font = NULL;
bool g_deviceLost = false;

const D3DCOLOR BACKGROUND_COLOUR = 0xFF88AAEE;

// A pre-transformed, coloured vertex for drawing a segment by hand.
struct QuadVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};
const DWORD QUAD_VERTEX_FORMAT = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// A windowed device whose back buffer takes the client area and the
// desktop's format.
D3DPRESENT_PARAMETERS PresentationParameters() {
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_UNKNOWN;
    return parameters;
}

void SetDeviceStates() {
    g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    g_device->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Some D3DX builds (Wine's among them) do not draw lines at all. The segment
// is then filled by hand as the line object would: a band of its width
// centred on it, blended source-alpha over inverse-source-alpha.
void DrawSegmentAsQuad(const HudSegment& segment) {
    const float dx = segment.end.x - segment.start.x;
    const float dy = segment.end.y - segment.start.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0f) {
        return;
    }
    const float halfWidth = segment.width / 2.0f;
    const float nx = -dy / length * halfWidth;
    const float ny = dx / length * halfWidth;
    const QuadVertex strip[4] = {
        {segment.start.x - nx, segment.start.y - ny, 0.0f, 1.0f, segment.colour},
        {segment.end.x - nx, segment.end.y - ny, 0.0f, 1.0f, segment.colour},
        {segment.start.x + nx, segment.start.y + ny, 0.0f, 1.0f, segment.colour},
        {segment.end.x + nx, segment.end.y + ny, 0.0f, 1.0f, segment.colour},
    };
    g_device->SetTexture(0, NULL);
    g_device->SetFVF(QUAD_VERTEX_FORMAT);
    g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    g_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    g_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(QuadVertex));
}

void DrawSegments() {
    for (int i = 0; i < HUD_SEGMENT_COUNT; ++i) {
        const HudSegment& segment = HudLayout[i];
        const D3DXVECTOR2 points[2] = {D3DXVECTOR2(segment.start.x, segment.start.y),
                                       D3DXVECTOR2(segment.end.x, segment.end.y)};
        g_lines[i]->Begin();
        if (FAILED(g_lines[i]->Draw(points, 2, segment.colour))) {
            DrawSegmentAsQuad(segment);
        }
        g_lines[i]->End();
    }
}

DWORD TextFormat(HudAlignment alignment) {
    switch (alignment) {
    case HUD_ALIGN_CENTRE:
        return DT_CENTER | DT_VCENTER;
    case HUD_ALIGN_RIGHT:
        return DT_RIGHT | DT_VCENTER;
    case HUD_ALIGN_LEFT:
        break;
    }
    return DT_VCENTER;
}

void DrawTexts() {
    for (int i = 0; i < HUD_TEXT_COUNT; ++i) {
        const HudRect& area = HudTexts[i].rect;
        RECT rect;
        SetRect(&rect, area.left, area.top, area.right, area.bottom);
        g_font->DrawTextA(NULL, HudTextFor(i, g_overlay.currentSample), -1, &rect,
                          TextFormat(HudTexts[i].alignment), HUD_TEXT_COLOUR);
    }
}

// After a lost device (screen lock, mode change, a full-screen program), wait
// until it can be reset, then reset it and carry on drawing. True when the
// device is usable again.
bool RecoverLostDevice() {
    const HRESULT level = g_device->TestCooperativeLevel();
    if (level == D3DERR_DEVICENOTRESET) {
        g_font->OnLostDevice();
        for (ID3DXLine* line : g_lines) {
            line->OnLostDevice();
        }
        D3DPRESENT_PARAMETERS parameters = PresentationParameters();
        if (FAILED(g_device->Reset(&parameters))) {
            return false;
        }
        g_font->OnResetDevice();
        for (ID3DXLine* line : g_lines) {
            line->OnResetDevice();
        }
        SetDeviceStates();
    } else if (FAILED(level)) {
        return false;
    }
    g_deviceLost = false;
    return true;
}

} // namespace

HRESULT CreateGraphics(HWND window) {
    // The SDK version value the HUD has always passed.
    const UINT sdkVersion = 31;
    g_direct3d = Direct3DCreate9(sdkVersion);
    if (g_direct3d == NULL) {
        return E_FAIL;
    }

    // No D3DCREATE_FPU_PRESERVE: the thread computes in Direct3D's default
    // single-precision mode from here on. The conversions do not depend on it.
    D3DPRESENT_PARAMETERS parameters = PresentationParameters();
    if (FAILED(g_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                        D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                        &g_device))) {
        g_device = NULL;
        return E_FAIL;
    }

    for (ID3DXLine*& line : g_lines) {
        if (FAILED(D3DXCreateLine(g_device, &line))) {
            line = NULL;
            return E_FAIL;
        }
    }

    const INT fontHeight = 17;
    if (FAILED(D3DXCreateFontA(g_device, fontHeight, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, "Arial",
                               &g_font))) {
        g_font = NULL;
        return E_FAIL;
    }

    SetDeviceStates();
    for (int i = 0; i < HUD_SEGMENT_COUNT; ++i) {
        g_lines[i]->SetWidth(HudLayout[i].width);
    }
    return S_OK;
}

void RenderFrame() {
    if (g_deviceLost && !RecoverLostDevice()) {
        return;
    }

    g_device->Clear(0, NULL, D3DCLEAR_TARGET, BACKGROUND_COLOUR, 1.0f, 0);
    if (SUCCEEDED(g_device->BeginScene())) {
        UpdateBarEnds(g_overlay.currentSample);
        DrawSegments();
        DrawTexts();
        g_device->EndScene();
    }
    if (g_device->Present(NULL, NULL, NULL, NULL) == D3DERR_DEVICELOST) {
        g_deviceLost = true;
    }
}

void ReleaseGraphics() {
    if (g_device != NULL) {
        g_device->Release();
        g_device = NULL;
    }
    if (g_direct3d != NULL) {
        g_direct3d->Release();
        g_direct3d = NULL;
    }
    for (ID3DXLine*& line : g_lines) {
        if (line != NULL) {
            line->Release();
            line = NULL;
        }
    }
    if (g_font != NULL) {
        g_font->Release();
        g_font = NULL;
    }
    g_deviceLost = false;
}
