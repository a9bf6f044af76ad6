#pragma once

// The host platform's version of the D3DX 9 line, font and sprite objects.

#include <d3d9.h>

struct D3DXVECTOR2 {
    D3DXVECTOR2() = default;
    D3DXVECTOR2(FLOAT px, FLOAT py) : x(px), y(py) {}
    FLOAT x;
    FLOAT y;
};

// Sprite rendering options of ID3DXSprite::Begin.
#define D3DXSPRITE_ALPHABLEND 0x10
#define D3DXSPRITE_SORT_TEXTURE 0x20

struct ID3DXSprite {
    virtual ULONG Release() = 0;
    virtual HRESULT Begin(DWORD flags) = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

  protected:
    ~ID3DXSprite() = default;
};
typedef ID3DXSprite* LPD3DXSPRITE;

struct ID3DXLine {
    virtual ULONG Release() = 0;
    virtual HRESULT SetWidth(FLOAT width) = 0;
    virtual HRESULT Begin() = 0;
    virtual HRESULT Draw(const D3DXVECTOR2* vertices, DWORD count, D3DCOLOR colour) = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

  protected:
    ~ID3DXLine() = default;
};

struct ID3DXFont {
    virtual ULONG Release() = 0;
    virtual INT DrawTextA(LPD3DXSPRITE sprite, LPCSTR text, INT count, LPRECT rect, DWORD format,
                          D3DCOLOR colour) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

  protected:
    ~ID3DXFont() = default;
};

typedef ID3DXLine* LPD3DXLINE;
typedef ID3DXFont* LPD3DXFONT;

HRESULT WINAPI D3DXCreateLine(LPDIRECT3DDEVICE9 device, LPD3DXLINE* line);
HRESULT WINAPI D3DXCreateSprite(LPDIRECT3DDEVICE9 device, LPD3DXSPRITE* sprite);
HRESULT WINAPI D3DXCreateFontA(LPDIRECT3DDEVICE9 device, INT height, UINT width, UINT weight,
                               UINT mipLevels, BOOL italic, DWORD charSet, DWORD outputPrecision,
                               DWORD quality, DWORD pitchAndFamily, LPCSTR faceName,
                               LPD3DXFONT* font);
