#pragma once

#include <cstdint>

// The canonical 44-byte header of a 16-bit mono PCM WAV file.
inline constexpr long wav_header_size = 44;

// Writes the header for rate (Hz) and frames (samples in the data chunk) at the start of the file on
// fd, with positioned writes that leave the descriptor's offset and the data behind the header alone.
// Returns 1, or 0 with errno set when the write failed (whatever part of the header reached the file
// stays).
int wav_header(int fd, std::int32_t rate, std::uint32_t frames);
