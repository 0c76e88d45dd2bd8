#pragma once

#include <cstddef>

namespace RandomSource {

// Fills the buffer from the kernel's random source (getrandom, falling back
// to /dev/urandom); false when neither delivers every byte.
bool fill(unsigned char* buffer, size_t size);

} // namespace RandomSource
