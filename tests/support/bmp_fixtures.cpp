/*
 * Assembles a BMP file in memory and writes it out. Header fields go to fixed little-endian
 * offsets in a zeroed buffer, then the colour table and padded rows are appended. The offset and
 * size fields are filled in once the lengths they record are known.
 */
#include "support/bmp_fixtures.h"

#include <fstream>
#include <stdexcept>

namespace {

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
  out[at] = std::uint8_t(v);
  out[at + 1] = std::uint8_t(v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
  put16(out, at, v);
  put16(out, at + 2, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> bmp_fixture_bytes(const BMPFixture& f)
{
  // A headersize outside 12 to 124, such as 200, is still stored as given but gets 40 bytes of
  // header.
  std::size_t infosize = f.headersize == 12 ? 12 : (f.headersize >= 12 && f.headersize <= 124 ? f.headersize : 40);
  std::vector<std::uint8_t> out(14 + infosize, 0);
  out[0] = std::uint8_t(f.signature[0]);
  out[1] = std::uint8_t(f.signature[1]);
  put32(out, 14, f.headersize);
  if (f.headersize == 12) {
    put16(out, 18, std::uint32_t(f.width));
    put16(out, 20, std::uint32_t(f.height));
    put16(out, 22, 1);
    put16(out, 24, f.bitsperpixel);
  } else {
    put32(out, 18, std::uint32_t(f.width));
    // A negative height keeps its two's complement bits: -1 is stored as 0xFFFFFFFF.
    put32(out, 22, std::uint32_t(f.height));
    put16(out, 26, 1);
    put16(out, 28, f.bitsperpixel);
    put32(out, 30, f.compression);
    put32(out, 38, f.xpermetre);
    put32(out, 42, f.ypermetre);
    put32(out, 46, f.coloursused);
  }
  for (const auto& entry : f.palette) {
    out.push_back(entry[2]);
    out.push_back(entry[1]);
    out.push_back(entry[0]);
    if (f.headersize != 12)
      out.push_back(0);
  }
  // Must run before the rows are added, while the size is still their start: 14 + 40 + 8 = 62 for
  // a 40-byte header with two colours.
  put32(out, 10, std::uint32_t(f.dataoffset < 0 ? out.size() : std::size_t(f.dataoffset)));
  for (const auto& row : f.rows) {
    out.insert(out.end(), row.begin(), row.end());
    // A 3-byte row gets one zero; for a 4-byte row the outer % 4 turns 4 into none.
    out.resize(out.size() + (4 - row.size() % 4) % 4, 0);
  }
  put32(out, 2, std::uint32_t(out.size()));
  return out;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!file)
    throw std::runtime_error("bmp fixture: cannot write " + path);
}

void write_bmp_fixture(const std::string& path, const BMPFixture& fixture)
{
  write_bytes(path, bmp_fixture_bytes(fixture));
}
