// The HUD's Direct3D 9 renderer: it makes the device, one D3DX line per
// segment, the font and the sprite its texts go through, draws a frame of the
// current sample, rides out a lost device and releases everything once.

#include "hud/Renderer.h"

#include <d3d9.h>
#include <d3dx9.h>

#include <cmath>

#include "hud/HudLayout.h"
#include "shell/OverlayCycle.h"

namespace {

// Every graphics object the HUD holds: made by CreateGraphics, released once
// by ReleaseGraphics. A null member was never made or is already released.
struct Graphics {
    IDirect3D9* direct3d;
    IDirect3DDevice9* device;
    ID3DXLine* lines[HUD_SEGMENT_COUNT];
    ID3DXFont* font;
    // All eleven texts of a frame go through this one sprite, begun once:
    // without one, D3DX makes, begins, ends and lets go of a sprite of its
    // own for every text.
    ID3DXSprite* textSprite;
    bool deviceLost;
    // Learned on the first frame: this D3DX has no line drawing (Wine's
    // answers E_NOTIMPL), so the segments are drawn by hand alone.
    bool linesDrawNothing;
};
Graphics g_graphics = {};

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
    g_graphics.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    g_graphics.device->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// What a segment drawn by hand needs. Set in every frame that draws one: a
// line's End puts back the states its Begin found, a Reset the defaults.
void SetQuadStates() {
    g_graphics.device->SetTexture(0, NULL);
    g_graphics.device->SetFVF(QUAD_VERTEX_FORMAT);
    g_graphics.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    g_graphics.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    g_graphics.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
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
    g_graphics.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(QuadVertex));
}

void DrawSegments() {
    // Where lines draw nothing, their Begin and End only cost a state block
    // capture and apply each, and Wine's Draw logs a stub line each call.
    if (g_graphics.linesDrawNothing) {
        SetQuadStates();
        for (const HudSegment& segment : HudLayout) {
            DrawSegmentAsQuad(segment);
        }
        return;
    }
    for (int i = 0; i < HUD_SEGMENT_COUNT; ++i) {
        const HudSegment& segment = HudLayout[i];
        const D3DXVECTOR2 points[2] = {D3DXVECTOR2(segment.start.x, segment.start.y),
                                       D3DXVECTOR2(segment.end.x, segment.end.y)};
        g_graphics.lines[i]->Begin();
        const HRESULT drawn = g_graphics.lines[i]->Draw(points, 2, segment.colour);
        if (FAILED(drawn)) {
            SetQuadStates();
            DrawSegmentAsQuad(segment);
        }
        g_graphics.lines[i]->End();
        // E_NOTIMPL: this D3DX has no line drawing at all. Any other failure
        // may be this frame's alone.
        if (drawn == E_NOTIMPL) {
            g_graphics.linesDrawNothing = true;
        }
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
    return DT_LEFT | DT_VCENTER;
}

// What D3DX's documentation asks of a sprite for text: alpha blending, which
// the font expects, and sorting by texture, for screen-aligned text.
const DWORD TEXT_SPRITE_FLAGS = D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE;

void DrawTexts() {
    // A sprite that will not begin leaves the texts to D3DX's own sprites,
    // so no frame loses its texts.
    ID3DXSprite* sprite =
        SUCCEEDED(g_graphics.textSprite->Begin(TEXT_SPRITE_FLAGS)) ? g_graphics.textSprite : NULL;
    for (int i = 0; i < HUD_TEXT_COUNT; ++i) {
        const HudRect& area = HudTexts[i].rect;
        RECT rect;
        SetRect(&rect, area.left, area.top, area.right, area.bottom);
        g_graphics.font->DrawTextA(sprite, HudTextFor(i, g_overlay.currentSample), -1, &rect,
                                   TextFormat(HudTexts[i].alignment), HUD_TEXT_COLOUR);
    }
    if (sprite != NULL) {
        sprite->End();
    }
}

// After a lost device (screen lock, mode change, a full-screen program), wait
// until it can be reset, then reset it and carry on drawing. True when the
// device is usable again.
bool RecoverLostDevice() {
    const HRESULT level = g_graphics.device->TestCooperativeLevel();
    if (level == D3DERR_DEVICENOTRESET) {
        g_graphics.font->OnLostDevice();
        g_graphics.textSprite->OnLostDevice();
        for (ID3DXLine* line : g_graphics.lines) {
            line->OnLostDevice();
        }
        D3DPRESENT_PARAMETERS parameters = PresentationParameters();
        if (FAILED(g_graphics.device->Reset(&parameters))) {
            return false;
        }
        g_graphics.font->OnResetDevice();
        g_graphics.textSprite->OnResetDevice();
        for (ID3DXLine* line : g_graphics.lines) {
            line->OnResetDevice();
        }
        SetDeviceStates();
    } else if (FAILED(level)) {
        return false;
    }
    g_graphics.deviceLost = false;
    return true;
}

// Releases `object` if it exists and forgets it, so a second call finds nothing.
template <typename Object> void ReleaseOnce(Object*& object) {
    if (object != NULL) {
        object->Release();
        object = NULL;
    }
}

} // namespace

HRESULT CreateGraphics(HWND window) {
    // The SDK version value the HUD has always passed.
    const UINT sdkVersion = 31;
    g_graphics.direct3d = Direct3DCreate9(sdkVersion);
    if (g_graphics.direct3d == NULL) {
        return E_FAIL;
    }

    // No D3DCREATE_FPU_PRESERVE: the thread computes in Direct3D's default
    // single-precision mode from here on. The conversions do not depend on it.
    D3DPRESENT_PARAMETERS parameters = PresentationParameters();
    if (FAILED(g_graphics.direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                                 &g_graphics.device))) {
        g_graphics.device = NULL;
        return E_FAIL;
    }

    for (ID3DXLine*& line : g_graphics.lines) {
        if (FAILED(D3DXCreateLine(g_graphics.device, &line))) {
            line = NULL;
            return E_FAIL;
        }
    }

    const INT fontHeight = 17;
    if (FAILED(D3DXCreateFontA(g_graphics.device, fontHeight, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, "Arial",
                               &g_graphics.font))) {
        g_graphics.font = NULL;
        return E_FAIL;
    }
    if (FAILED(D3DXCreateSprite(g_graphics.device, &g_graphics.textSprite))) {
        g_graphics.textSprite = NULL;
        return E_FAIL;
    }

    SetDeviceStates();
    for (int i = 0; i < HUD_SEGMENT_COUNT; ++i) {
        g_graphics.lines[i]->SetWidth(HudLayout[i].width);
    }
    return S_OK;
}

void RenderFrame() {
    if (g_graphics.deviceLost && !RecoverLostDevice()) {
        return;
    }

    g_graphics.device->Clear(0, NULL, D3DCLEAR_TARGET, BACKGROUND_COLOUR, 1.0f, 0);
    if (SUCCEEDED(g_graphics.device->BeginScene())) {
        UpdateBarEnds(g_overlay.currentSample);
        DrawSegments();
        DrawTexts();
        g_graphics.device->EndScene();
    }
    if (g_graphics.device->Present(NULL, NULL, NULL, NULL) == D3DERR_DEVICELOST) {
        g_graphics.deviceLost = true;
    }
}

void ReleaseGraphics() {
    // The order the HUD has always released in. The device and the Direct3D
    // object outlive their release here until the D3DX objects let go.
    ReleaseOnce(g_graphics.device);
    ReleaseOnce(g_graphics.direct3d);
    for (ID3DXLine*& line : g_graphics.lines) {
        ReleaseOnce(line);
    }
    ReleaseOnce(g_graphics.font);
    ReleaseOnce(g_graphics.textSprite);
    g_graphics.deviceLost = false;
    g_graphics.linesDrawNothing = false;
}

IDirect3DDevice9* GraphicsDevice() {
    return g_graphics.device;
}
