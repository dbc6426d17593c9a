#include "recorder/wav_header.h"

#include "recorder/positioned_write.h"

namespace {

// Byte by byte, so the header is little-endian on any host.
unsigned char* put_u32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
  return at;
}

unsigned char* put_u16(unsigned char* at, std::uint16_t value) {
  *at++ = static_cast<unsigned char>(value);
  *at++ = static_cast<unsigned char>(value >> 8);
  return at;
}

unsigned char* put_id(unsigned char* at, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(id[i]);
  return at;
}

void assemble(unsigned char (&header)[wav_header_size], std::int32_t rate, std::uint32_t frames) {
  const auto sample_rate = static_cast<std::uint32_t>(rate);
  unsigned char* at = header;
  at = put_id(at, "RIFF");
  at = put_u32(at, 36u + 2u * frames);
  at = put_id(at, "WAVE");
  at = put_id(at, "fmt ");
  at = put_u32(at, 16);
  at = put_u16(at, 1);  // integer PCM
  at = put_u16(at, 1);  // channels
  at = put_u32(at, sample_rate);
  at = put_u32(at, 2u * sample_rate);  // byte rate
  at = put_u16(at, 2);                 // block align
  at = put_u16(at, 16);                // bits per sample
  at = put_id(at, "data");
  put_u32(at, 2u * frames);
}

}  // namespace

int wav_header(int fd, std::int32_t rate, std::uint32_t frames) {
  unsigned char header[wav_header_size];
  assemble(header, rate, frames);
  return write_at(fd, header, sizeof header, 0) == sizeof header ? 1 : 0;
}
