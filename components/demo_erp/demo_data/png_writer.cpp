#include "png_writer.h"

#include <array>
#include <stdexcept>

namespace demo_erp {

namespace {

uint32_t crc32(const std::string& bytes, size_t from) {
  static const auto table = [] {
    std::array<uint32_t, 256> values{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      values[n] = c;
    }
    return values;
  }();
  uint32_t crc = 0xFFFFFFFFU;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc = table[(crc ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFU;
}

uint32_t adler32(const std::string& bytes) {
  uint32_t a = 1, b = 0;
  for (char c : bytes) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void put_big_endian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
  put_big_endian(png, static_cast<uint32_t>(data.size()));
  size_t start = png.size();
  png += type;
  png += data;
  put_big_endian(png, crc32(png, start));
}

}  // namespace

std::string make_png(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  std::string pixels;
  for (int y = 0; y < height; ++y) {
    pixels += '\0';  // filter type: none
    for (int x = 0; x < width; ++x) {
      bool band = (x + y) % width < width / 4;
      pixels += static_cast<char>(band ? red / 2 : red);
      pixels += static_cast<char>(band ? green / 2 : green);
      pixels += static_cast<char>(band ? blue / 2 : blue);
    }
  }
  // One stored (uncompressed) deflate block keeps the writer trivial.
  if (pixels.size() > 0xFFFF) throw std::invalid_argument("picture too large");
  std::string zlib = "\x78\x01";
  zlib += '\x01';  // final block, stored
  uint16_t length = static_cast<uint16_t>(pixels.size());
  zlib += static_cast<char>(length & 0xFF);
  zlib += static_cast<char>(length >> 8);
  zlib += static_cast<char>(~length & 0xFF);
  zlib += static_cast<char>((~length >> 8) & 0xFF);
  zlib += pixels;
  put_big_endian(zlib, adler32(pixels));

  std::string header;
  put_big_endian(header, static_cast<uint32_t>(width));
  put_big_endian(header, static_cast<uint32_t>(height));
  header += "\x08\x02";            // 8 bits per sample, RGB
  header += std::string(3, '\0');  // compression, filter, interlace

  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace demo_erp
