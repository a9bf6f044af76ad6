#pragma once

// Each part of the stand-in puts its own state back for standin::ResetWorld.
namespace standin {
void ResetSystemWorld();   // KERNEL32 and USER32
void ResetGraphicsWorld(); // Direct3D 9 and D3DX 9
} // namespace standin
