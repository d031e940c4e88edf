#pragma once
// BMP files for the loader tests, built byte by byte (there is no BMP library
// to write them with), including deliberately broken headers.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct BMPFixture {
  std::uint32_t headersize = 40;  // 12, 40 or 64 (anything else to test refusal)
  std::int32_t width = 1;
  std::int32_t height = 1;        // negative: top-down
  std::uint16_t bitsperpixel = 24;
  std::uint32_t compression = 0;
  std::uint32_t xpermetre = 2835, ypermetre = 2835;
  std::uint32_t coloursused = 0;
  // Entries (red, green, blue), written blue, green, red (, 0).
  std::vector<std::array<std::uint8_t, 3>> palette;
  // Pixel rows in storage order, unpadded; padded to 4 bytes when written.
  std::vector<std::vector<std::uint8_t>> rows;
  // The offset field; -1: right after the colour table. The rows always
  // follow the colour table.
  std::int64_t dataoffset = -1;
  char signature[2] = {'B', 'M'};
};

// The file's bytes.
std::vector<std::uint8_t> bmp_fixture_bytes(const BMPFixture& fixture);
void write_bmp_fixture(const std::string& path, const BMPFixture& fixture);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
