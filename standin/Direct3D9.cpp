#include <d3d9.h>

#include "Resets.h"

namespace standin {
void ResetGraphicsWorld() {}
} // namespace standin
