// The host platform's D3DX 9 line, font and sprite objects. Lines and text draw
// through the device's back buffer, blended source-alpha over
// inverse-source-alpha, and leave the device's states as they found them; a
// sprite holds the texts drawn through it until its End.

#include <d3dx9.h>

#include "GraphicsInternal.h"
#include "Resets.h"

#include <cstring>
#include <vector>

namespace hostplatform {

namespace {

int g_createLineCalls = 0;
int g_failingCreateLine = 0; // 0: none
bool g_failCreateFont = false;
bool g_failCreateSprite = false;
int g_spriteBeginFailures = 0;
HRESULT g_lineDrawResult = D3D_OK;

const float DEFAULT_LINE_WIDTH = 1.0f;
const int BOLD_WEIGHT = 600;
// Every flag ID3DXSprite::Begin knows, together; more is an invalid call.
const DWORD ALL_SPRITE_FLAGS = 0x1FF;

std::string QuotedText(LPCSTR text, INT count) {
    if (text == NULL) {
        return "NULL";
    }
    const size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    return "\"" + std::string(text, length) + "\"";
}

// OnLostDevice and OnResetDevice: the object lets go of, or takes back, what
// it holds on the device.
HRESULT TellDevice(DeviceResource& object, const char* method, bool lost) {
    const bool alive = CheckAlive(object, method);
    if (alive) {
        object.toldLost = lost;
    }
    const HRESULT result = alive ? D3D_OK : D3DERR_INVALIDCALL;
    LogCall(object.name, std::string(method) + "()", Hex(result));
    return result;
}

// A drawing call needs the device in a scene and the object not between
// OnLostDevice and OnResetDevice; false, with the misuse reported, otherwise.
bool ReadyToDraw(const DeviceResource& object, const char* method) {
    const std::string call = object.name + "." + method;
    if (object.toldLost) {
        ReportGraphicsError(call + " between OnLostDevice and OnResetDevice");
        return false;
    }
    if (!object.device->InScene()) {
        ReportGraphicsError(call + " outside a scene");
        return false;
    }
    return true;
}

class HostLine : public ID3DXLine, public DeviceResource {
  public:
    ULONG Release() override { return ReleaseObject(*this); }

    HRESULT SetWidth(FLOAT width) override {
        HRESULT result = D3D_OK;
        if (!CheckAlive(*this, "SetWidth") || width <= 0.0f) {
            result = D3DERR_INVALIDCALL;
        } else {
            width_ = width;
        }
        LogCall(name, "SetWidth(" + Real(width) + ")", Hex(result));
        return result;
    }

    HRESULT Begin() override {
        const HRESULT result = OpenOrClose(*this, "Begin", begun_, true, " twice");
        if (SUCCEEDED(result)) {
            saved_ = device->SavedStates();
        }
        return result;
    }

    HRESULT Draw(const D3DXVECTOR2* vertices, DWORD count, D3DCOLOR colour) override {
        std::string points;
        for (DWORD i = 0; vertices != NULL && i < count; ++i) {
            points += (i ? "-" : "") + PointText(vertices[i].x, vertices[i].y);
        }
        const std::string call =
            "Draw(" + points + ", " + std::to_string(count) + ", " + ColourText(colour) + ")";
        HRESULT result = D3D_OK;
        if (!CheckAlive(*this, "Draw") || vertices == NULL || count < 2 ||
            !ReadyToDraw(*this, "Draw")) {
            result = D3DERR_INVALIDCALL;
        } else if (FAILED(g_lineDrawResult)) {
            result = g_lineDrawResult;
        } else if (!device->Lost()) {
            for (DWORD i = 0; i + 1 < count; ++i) {
                FillBand(device->BackBuffer(), vertices[i].x, vertices[i].y, vertices[i + 1].x,
                         vertices[i + 1].y, width_, colour);
            }
        }
        LogCall(name, call, Hex(result));
        return result;
    }

    HRESULT End() override {
        const HRESULT result = OpenOrClose(*this, "End", begun_, false, " without Begin");
        if (SUCCEEDED(result)) {
            device->RestoreStates(saved_);
        }
        return result;
    }

    HRESULT OnLostDevice() override { return TellDevice(*this, "OnLostDevice", true); }
    HRESULT OnResetDevice() override { return TellDevice(*this, "OnResetDevice", false); }

  private:
    float width_ = DEFAULT_LINE_WIDTH;
    bool begun_ = false;
    HostDevice::States saved_;
};

// Text drawn through a sprite waits in it, as D3DX batches it, and reaches
// the back buffer at the sprite's End.
struct QueuedText {
    std::string text;
    RECT rect;
    DWORD format;
    int height;
    bool bold;
    D3DCOLOR colour;
};

void DrawText(HostDevice& device, const QueuedText& text) {
    if (!device.Lost()) {
        DrawGlyphs(device.BackBuffer(), text.text, text.rect, text.format, text.height, text.bold,
                   text.colour);
    }
}

class HostSprite : public ID3DXSprite, public DeviceResource {
  public:
    ULONG Release() override { return ReleaseObject(*this); }

    HRESULT Begin(DWORD flags) override {
        HRESULT result = D3D_OK;
        if (!CheckAlive(*this, "Begin") || (flags & ~ALL_SPRITE_FLAGS) != 0) {
            result = D3DERR_INVALIDCALL;
        } else if (begun_) {
            ReportGraphicsError(name + ".Begin twice");
            result = D3DERR_INVALIDCALL;
        } else if (!ReadyToDraw(*this, "Begin")) {
            result = D3DERR_INVALIDCALL;
        } else if (g_spriteBeginFailures > 0) {
            --g_spriteBeginFailures;
            result = E_OUTOFMEMORY;
        } else {
            begun_ = true;
            saved_ = device->SavedStates();
        }
        LogCall(name, "Begin(" + Hex(flags) + ")", Hex(result));
        return result;
    }

    HRESULT End() override {
        HRESULT result = D3D_OK;
        if (!CheckAlive(*this, "End")) {
            result = D3DERR_INVALIDCALL;
        } else if (!begun_) {
            ReportGraphicsError(name + ".End without Begin");
            result = D3DERR_INVALIDCALL;
        } else if (!ReadyToDraw(*this, "End")) {
            result = D3DERR_INVALIDCALL;
        } else {
            for (const QueuedText& text : queued_) {
                DrawText(*device, text);
            }
            device->RestoreStates(saved_);
        }
        // Closed even when misused, as D3DX's sprite is.
        Forget();
        LogCall(name, "End()", Hex(result));
        return result;
    }

    // What OnLostDevice and OnResetDevice drop, as D3DX's sprite does: a
    // begun sprite is no longer begun and its texts are never drawn.
    HRESULT OnLostDevice() override {
        Forget();
        return TellDevice(*this, "OnLostDevice", true);
    }
    HRESULT OnResetDevice() override {
        Forget();
        return TellDevice(*this, "OnResetDevice", false);
    }

    bool Begun() const { return begun_; }
    void Queue(const QueuedText& text) { queued_.push_back(text); }

  private:
    void Forget() {
        begun_ = false;
        queued_.clear();
    }

    bool begun_ = false;
    std::vector<QueuedText> queued_;
    HostDevice::States saved_;
};

class HostFont : public ID3DXFont, public DeviceResource {
  public:
    INT height = 0;
    bool bold = false;

    ULONG Release() override { return ReleaseObject(*this); }

    // Without a sprite the text is drawn at once, as D3DX draws it through a
    // sprite of its own begun and ended for the call; through one, at its End.
    INT DrawTextA(LPD3DXSPRITE sprite, LPCSTR text, INT count, LPRECT rect, DWORD format,
                  D3DCOLOR colour) override {
        HostSprite* through = static_cast<HostSprite*>(sprite);
        const std::string call = "DrawTextA(" + (through ? through->name : "NULL") + ", " +
                                 QuotedText(text, count) + ", " + std::to_string(count) + ", " +
                                 (rect ? RectText(*rect) : "NULL") + ", " + Hex(format) + ", " +
                                 ColourText(colour) + ")";
        INT drawnHeight = 0;
        if (!CheckAlive(*this, "DrawTextA") || text == NULL) {
            drawnHeight = 0;
        } else if (rect == NULL) {
            ReportGraphicsError(name + ".DrawTextA: only text in a rectangle is played");
        } else if (through != nullptr && through->references == 0) {
            ReportGraphicsError(name + ".DrawTextA through " + through->name +
                                ", a released object");
        } else if (through != nullptr && !through->Begun()) {
            ReportGraphicsError(name + ".DrawTextA through " + through->name + " not begun");
        } else if (ReadyToDraw(*this, "DrawTextA")) {
            const size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
            const QueuedText queued = {
                std::string(text, length), *rect, format, height, bold, colour};
            if (through != nullptr) {
                through->Queue(queued);
            } else {
                DrawText(*device, queued);
            }
            drawnHeight = height;
        }
        LogCall(name, call, std::to_string(drawnHeight));
        return drawnHeight;
    }

    HRESULT OnLostDevice() override { return TellDevice(*this, "OnLostDevice", true); }
    HRESULT OnResetDevice() override { return TellDevice(*this, "OnResetDevice", false); }
};

// The device the D3DX object is made on, when it is a live host-platform device.
HostDevice* UsableDevice(LPDIRECT3DDEVICE9 device, const char* function) {
    HostDevice* host = static_cast<HostDevice*>(device);
    if (host == nullptr) {
        return nullptr;
    }
    if (host->references == 0) {
        ReportGraphicsError(std::string(function) + " on a released device");
        return nullptr;
    }
    return host;
}

template <typename T> void AttachToDevice(T* object, HostDevice* device) {
    object->device = device;
    device->AddReference();
    device->Attach(object);
}

} // namespace

void ResetD3DXWorld() {
    g_createLineCalls = 0;
    g_failingCreateLine = 0;
    g_failCreateFont = false;
    g_failCreateSprite = false;
    g_spriteBeginFailures = 0;
    g_lineDrawResult = D3D_OK;
}

void FailCreateLine(int nth) {
    g_failingCreateLine = nth;
}
void FailCreateFont() {
    g_failCreateFont = true;
}
void FailCreateSprite() {
    g_failCreateSprite = true;
}
void FailSpriteBegins(int count) {
    g_spriteBeginFailures = count;
}
void SetLineDrawResult(HRESULT result) {
    g_lineDrawResult = result;
}

} // namespace hostplatform

HRESULT WINAPI D3DXCreateLine(LPDIRECT3DDEVICE9 device, LPD3DXLINE* line) {
    using namespace hostplatform;
    const int call = ++g_createLineCalls;
    HostDevice* owner = UsableDevice(device, "D3DXCreateLine");
    HRESULT result = D3D_OK;
    std::string created = "NULL";
    if (owner == nullptr || line == NULL) {
        result = D3DERR_INVALIDCALL;
    } else if (call == g_failingCreateLine) {
        result = E_FAIL;
        *line = NULL;
    } else {
        HostLine* made = AdoptObject(std::unique_ptr<HostLine>(new HostLine), "Line", true);
        AttachToDevice(made, owner);
        *line = made;
        created = made->name;
    }
    LogCall("",
            "D3DXCreateLine(" + (owner ? owner->name : HandleText(device)) + ", &" + created + ")",
            Hex(result));
    return result;
}

HRESULT WINAPI D3DXCreateFontA(LPDIRECT3DDEVICE9 device, INT height, UINT width, UINT weight,
                               UINT mipLevels, BOOL italic, DWORD charSet, DWORD outputPrecision,
                               DWORD quality, DWORD pitchAndFamily, LPCSTR faceName,
                               LPD3DXFONT* font) {
    using namespace hostplatform;
    HostDevice* owner = UsableDevice(device, "D3DXCreateFontA");
    HRESULT result = D3D_OK;
    std::string created = "NULL";
    if (owner == nullptr || font == NULL || height <= 0) {
        result = D3DERR_INVALIDCALL;
    } else if (g_failCreateFont) {
        result = E_FAIL;
        *font = NULL;
    } else {
        HostFont* made = AdoptObject(std::unique_ptr<HostFont>(new HostFont), "Font");
        made->height = height;
        made->bold = weight >= static_cast<UINT>(BOLD_WEIGHT);
        AttachToDevice(made, owner);
        *font = made;
        created = made->name;
    }
    LogCall("",
            "D3DXCreateFontA(" + (owner ? owner->name : HandleText(device)) + ", " +
                std::to_string(height) + ", " + std::to_string(width) + ", " +
                std::to_string(weight) + ", " + std::to_string(mipLevels) + ", " +
                std::to_string(italic) + ", " + std::to_string(charSet) + ", " +
                std::to_string(outputPrecision) + ", " + std::to_string(quality) + ", " +
                std::to_string(pitchAndFamily) + ", " + QuotedText(faceName, -1) + ", &" + created +
                ")",
            Hex(result));
    return result;
}

HRESULT WINAPI D3DXCreateSprite(LPDIRECT3DDEVICE9 device, LPD3DXSPRITE* sprite) {
    using namespace hostplatform;
    HostDevice* owner = UsableDevice(device, "D3DXCreateSprite");
    HRESULT result = D3D_OK;
    std::string created = "NULL";
    if (owner == nullptr || sprite == NULL) {
        result = D3DERR_INVALIDCALL;
    } else if (g_failCreateSprite) {
        result = E_OUTOFMEMORY;
        *sprite = NULL;
    } else {
        HostSprite* made = AdoptObject(std::unique_ptr<HostSprite>(new HostSprite), "Sprite");
        AttachToDevice(made, owner);
        *sprite = made;
        created = made->name;
    }
    LogCall("",
            "D3DXCreateSprite(" + (owner ? owner->name : HandleText(device)) + ", &" + created +
                ")",
            Hex(result));
    return result;
}
