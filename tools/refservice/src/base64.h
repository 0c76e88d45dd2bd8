#pragma once

#include <cstddef>
#include <string>

namespace Base64 {

// Standard alphabet with padding (for blob values in answers).
std::string encode(const unsigned char* data, size_t size);

// URL-safe alphabet without padding (for tokens: safe in headers and URLs).
std::string encodeUrlSafe(const unsigned char* data, size_t size);

} // namespace Base64
