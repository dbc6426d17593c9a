#include "recorder/wav_header.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvo::test {
namespace {

std::vector<unsigned char> contents(std::FILE* stream) {
  std::fflush(stream);
  const long end = (std::fseek(stream, 0, SEEK_END), std::ftell(stream));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(end));
  std::rewind(stream);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  return bytes;
}

std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

TEST(WavHeader, EmptyFileAt48kHz) {
  std::FILE* stream = std::tmpfile();
  ASSERT_EQ(wav_header(stream, 48000, 0), 1);
  EXPECT_EQ(std::ftell(stream), 44);
  const std::vector<unsigned char> expected = {0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56,
                                               0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                               0x01, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x77, 0x01, 0x00, 0x02,
                                               0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(contents(stream), expected);
  std::fclose(stream);
}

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
    std::FILE* stream = std::tmpfile();
    ASSERT_EQ(wav_header(stream, c.rate, c.frames), 1);
    const std::vector<unsigned char> bytes = contents(stream);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32_at(bytes, 4), c.riff_size) << c.rate << " Hz, " << c.frames << " frames";
    EXPECT_EQ(u32_at(bytes, 24), std::uint32_t(c.rate));
    EXPECT_EQ(u32_at(bytes, 28), c.byte_rate);
    EXPECT_EQ(u32_at(bytes, 40), c.data_size);
    std::fclose(stream);
  }
}

TEST(WavHeader, RewritesOnlyTheHeaderOverExistingData) {
  std::FILE* stream = std::tmpfile();
  ASSERT_EQ(wav_header(stream, 48000, 0), 1);
  std::vector<unsigned char> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), stream), data.size());

  ASSERT_EQ(wav_header(stream, 16000, 123), 1);
  EXPECT_EQ(std::ftell(stream), 44);
  ASSERT_EQ(wav_header(stream, 16000, 500), 1);

  const std::vector<unsigned char> bytes = contents(stream);
  ASSERT_EQ(bytes.size(), 1044u);
  EXPECT_EQ(u32_at(bytes, 40), 1000u);
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 44, bytes.end()), data);
  std::fclose(stream);
}

TEST(WavHeader, FailsWithoutWritingWhenTheStreamCannotSeek) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* stream = fdopen(fds[1], "w");
  EXPECT_EQ(wav_header(stream, 48000, 0), 0);
  std::fclose(stream);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);  // nothing reached the pipe
  close(fds[0]);
}

TEST(WavHeader, ReportsAShortWrite) {
  std::FILE* stream = std::fopen("/dev/full", "w");
  if (stream == nullptr) GTEST_SKIP() << "no /dev/full here";
  setvbuf(stream, nullptr, _IONBF, 0);
  EXPECT_EQ(wav_header(stream, 48000, 0), 0);
  std::fclose(stream);
}

// The header of a stream that failed a write goes straight to the descriptor: the same bytes at the
// start, the data behind them and the descriptor's offset untouched.
TEST(WavHeaderInPlace, WritesTheSameHeaderOverDataWithoutMovingTheOffset) {
  std::FILE* expected_stream = std::tmpfile();
  ASSERT_EQ(wav_header(expected_stream, 44100, 441000), 1);
  const std::vector<unsigned char> expected_header = contents(expected_stream);
  std::fclose(expected_stream);

  std::FILE* stream = std::tmpfile();
  const int fd = fileno(stream);
  std::vector<unsigned char> data(1044);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));

  ASSERT_EQ(wav_header_in_place(fd, 44100, 441000), 1);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1044);
  const std::vector<unsigned char> bytes = contents(stream);
  ASSERT_EQ(bytes.size(), 1044u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 44), expected_header);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 44, bytes.end()),
            std::vector<unsigned char>(data.begin() + 44, data.end()));
  std::fclose(stream);
}

TEST(WavHeaderInPlace, FailsWithTheErrorNumberOnADescriptorThatCannotSeek) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  errno = 0;
  EXPECT_EQ(wav_header_in_place(fds[1], 48000, 0), 0);
  EXPECT_EQ(errno, ESPIPE);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace orvo::test
