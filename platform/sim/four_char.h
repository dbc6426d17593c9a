#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvo::platform::sim {

// The world writes four-character codes as 4-character strings ("usb ", "lpcm").
inline std::optional<std::uint32_t> codeFromString(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  std::uint32_t code = 0;
  for (char c : text) code = (code << 8) | std::uint8_t(c);
  return code;
}

inline std::string codeToString(std::uint32_t code) {
  return {char(code >> 24), char((code >> 16) & 0xFF), char((code >> 8) & 0xFF), char(code & 0xFF)};
}

}  // namespace orvo::platform::sim
