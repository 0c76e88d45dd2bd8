#pragma once

// The exported C functions are declared in the public header; this file
// names the frame's own internal steps.
#include "dovEdIdeZerOrurovazo.h"

namespace Frame {
// The one-time initialisation run by the first DBInit.
void OnInit();
// Loads the log library when it is there: the file that ZARAVO_LIBRARY
// names, else ZarAvo.so in the application directory.
void LoadZarAvoAPI();
} // namespace Frame
