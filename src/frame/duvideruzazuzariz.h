#pragma once

// The exported C functions are declared in the public header; this file
// names the frame's own internal steps.
#include "dovEdIdeZerOrurovazo.h"

namespace Frame {
// The one-time initialisation run by the first DBInit.
void OnInit();
// Loads ZarAvo.so from the application directory when it is there.
void LoadZarAvoAPI();
} // namespace Frame
