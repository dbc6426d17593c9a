/*
 * Tests wav_header(fd, rate, frames), which puts a 44-byte WAV header at the start of a descriptor
 * and, as these tests expect, returns 1 on success and 0 with errno set on failure. Each case
 * writes into a fresh unlinked file from ScratchFile, reads the bytes back and picks fields out
 * with u32_at. The rewrite case writes the header twice over existing sample data to show that
 * neither the data nor the descriptor's offset moves.
 */
#include "recorder/wav_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvo::test {
namespace {

// An unlinked temporary file.
class ScratchFile {
 public:
  // tmpfile opens a file that is removed once closed, so nothing is left behind.
  ScratchFile() : file_(std::tmpfile()) {}
  ~ScratchFile() { std::fclose(file_); }
  ScratchFile(const ScratchFile&) = delete;
  int fd() const { return fileno(file_); }
  std::vector<unsigned char> contents() const {
    // lseek to the end gives the size but also moves the offset there, so a test checking the
    // offset must do so before calling this; pread then reads from 0 without moving it.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(lseek(fd(), 0, SEEK_END)));
    EXPECT_EQ(pread(fd(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return bytes;
  }

 private:
  std::FILE* file_;
};

std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::size_t offset) {
  // Little-endian; the top byte is widened to uint32 first because 0x80 shifted left by 24 would
  // not fit a promoted int.
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

TEST(WavHeader, EmptyFileAt48kHz) {
  ScratchFile file;
  ASSERT_EQ(wav_header(file.fd(), 48000, 0), 1);
  const std::vector<unsigned char> expected = {0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56,
                                               0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                               0x01, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x77, 0x01, 0x00, 0x02,
                                               0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(file.contents(), expected);
}

// Two bytes per frame: 441000 frames (10 s at 44.1 kHz) give data_size 882000, riff_size 882036
// (data plus 36) and byte_rate 88200; an hour at 192 kHz is 1382400000 bytes, still below 2^32.
TEST(WavHeader, SizesAndRates) {
  const struct {
    std::int32_t rate;
    std::uint32_t frames;
    std::uint32_t riff_size, byte_rate, data_size;
  } cases[] = {
      {44100, 441000, 882036, 88200, 882000},
      {192000, 0, 36, 384000, 0},
      {192000, 691200000, 1382400036, 384000, 1382400000},  // an hour at the highest rate
  };
  for (const auto& c : cases) {
    ScratchFile file;
    ASSERT_EQ(wav_header(file.fd(), c.rate, c.frames), 1);
    const std::vector<unsigned char> bytes = file.contents();
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32_at(bytes, 4), c.riff_size) << c.rate << " Hz, " << c.frames << " frames";
    EXPECT_EQ(u32_at(bytes, 24), std::uint32_t(c.rate));
    EXPECT_EQ(u32_at(bytes, 28), c.byte_rate);
    EXPECT_EQ(u32_at(bytes, 40), c.data_size);
  }
}

// Over 1000 bytes of sample data: only the first 44 bytes change, twice over, and the descriptor's
// offset stays where the data ends.
TEST(WavHeader, RewritesOnlyTheHeaderOverExistingData) {
  ScratchFile file;
  ASSERT_EQ(wav_header(file.fd(), 48000, 0), 1);
  std::vector<unsigned char> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(pwrite(file.fd(), data.data(), data.size(), 44), ssize_t(data.size()));
  // Leaves the offset where the data ends, as an appending writer would, so the later check shows
  // wav_header did not move it.
  ASSERT_EQ(lseek(file.fd(), 1044, SEEK_SET), 1044);

  // The second call overwrites the first, so data_size then reads 1000, twice 500 frames.
  ASSERT_EQ(wav_header(file.fd(), 16000, 123), 1);
  ASSERT_EQ(wav_header(file.fd(), 16000, 500), 1);
  EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 1044);

  const std::vector<unsigned char> bytes = file.contents();
  ASSERT_EQ(bytes.size(), 1044u);
  EXPECT_EQ(u32_at(bytes, 40), 1000u);
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 44, bytes.end()), data);
}

TEST(WavHeader, FailsWithTheErrorNumber) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  errno = 0;
  // A pipe cannot be written at an offset, hence ESPIPE; errno is cleared first so the value must
  // come from this call.
  EXPECT_EQ(wav_header(fds[1], 48000, 0), 0);
  EXPECT_EQ(errno, ESPIPE);
  close(fds[0]);
  close(fds[1]);

  // Every write to /dev/full fails with ENOSPC.
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  errno = 0;
  EXPECT_EQ(wav_header(full, 48000, 0), 0);
  EXPECT_EQ(errno, ENOSPC);
  close(full);
}

}  // namespace
}  // namespace orvo::test
