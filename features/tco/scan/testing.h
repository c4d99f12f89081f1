// Test fixtures made on the spot: images of every decoded format drawn by libvips, and small
// PDF files written by hand (A4 pages, optionally encrypted or cut short). Header only, for
// test binaries.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <vips/vips8>
#include <zlib.h>

#include "features/tco/scan/media.h"

namespace kamvoral::tco::scan::testing {

// A w×h image in a mid grey with a black square in its top-left corner, so that a turn can be
// told from the pixels.
inline vips::VImage Picture(int w, int h) {
  EnsureVips();
  vips::VImage grey = vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + 128;
  vips::VImage marker = vips::VImage::black(std::max(1, w / 8), std::max(1, h / 8),
                                            vips::VImage::option()->set("bands", 3));
  return grey.cast(VIPS_FORMAT_UCHAR).insert(marker.cast(VIPS_FORMAT_UCHAR), 0, 0);
}

// The picture saved by a libvips saver ("jpegsave_buffer", "pngsave_buffer", …) with options
// such as "[Q=80]".
inline std::string Encoded(const vips::VImage& img, std::string_view suffix) {
  void* data = nullptr;
  size_t len = 0;
  img.write_to_buffer(std::string(suffix).c_str(), &data, &len);
  std::string out(static_cast<const char*>(data), len);
  g_free(data);
  return out;
}

inline std::string JPEG(int w, int h) { return Encoded(Picture(w, h), ".jpg"); }
inline std::string PNG(int w, int h) { return Encoded(Picture(w, h), ".png"); }
inline std::string WebP(int w, int h) { return Encoded(Picture(w, h), ".webp"); }
inline std::string GIF(int w, int h) { return Encoded(Picture(w, h), ".gif"); }
inline std::string TIFF(int w, int h) { return Encoded(Picture(w, h), ".tif"); }
inline std::string BMP(int w, int h) { return Encoded(Picture(w, h), ".bmp"); }
// A 64×48 HEIC photograph (brand "heic", committed: the HEVC encoder is not ours to run in
// tests), and the same file under the generic HEIF brand "mif1".
inline std::string HEIC() {
  std::ifstream in(std::string(KAMVORAL_SOURCE_DIR) + "/tests/fixtures/scan/photo.heic", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string HEIF() {
  std::string b = HEIC();
  if (b.size() >= 12) b.replace(8, 4, "mif1");
  return b;
}

// A PDF of `pages` A4 pages (595×842 points), each with a filled rectangle. With `encrypted` the
// trailer names a standard security handler whose password is not empty, so the file cannot be
// opened without one.
inline std::string PDF(int pages, bool encrypted = false) {
  std::vector<std::string> objects;
  std::string kids;
  const int first_page = 3;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", first_page + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  for (int i = 0; i < pages; ++i) {
    const std::string content = fmt::format("0 0 0 rg {} 700 100 100 re f", 50 + 40 * i);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents {} 0 R >>",
                                  first_page + 2 * i + 1));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  if (encrypted) {
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /P -4 "
                      "/O <0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef> "
                      "/U <fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210> >>");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R", objects.size() + 1);
  if (encrypted) {
    out += fmt::format(" /Encrypt {} 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]",
                       objects.size());
  }
  out += fmt::format(" >>\nstartxref\n{}\n%%EOF\n", xref);
  return out;
}

// A one-page A4 PDF whose content stream is deflated: some `inflated_mb` megabytes of line
// drawing that make a file of a few dozen kilobytes per 10 MB and keep a reader busy for long.
inline std::string BombPDF(int inflated_mb) {
  std::string op = "0 0 m 595 842 l S\n";
  std::string chunk;
  while (chunk.size() + op.size() <= (1u << 20)) chunk += op;
  z_stream z{};
  deflateInit(&z, 9);
  std::string packed;
  char buf[1 << 16];
  for (int i = 0; i <= inflated_mb; ++i) {
    const bool last = i == inflated_mb;
    z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : chunk.data());
    z.avail_in = last ? 0 : static_cast<uInt>(chunk.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      packed.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", packed.size()) + packed + "\nendstream"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", i + 1) + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

// A JPEG whose frame header claims w×h pixels (one grey component) and whose scan holds nothing.
inline std::string JPEGHeaderOnly(uint16_t w, uint16_t h) {
  auto be16 = [](uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
  std::string b = "\xFF\xD8";
  b += "\xFF\xC0" + be16(11) + "\x08" + be16(h) + be16(w) + std::string("\x01\x01\x11\x00", 4);
  b += "\xFF\xDA" + be16(8) + std::string("\x01\x01\x00\x00\x3F\x00", 6);
  return b + std::string(64, '\0') + "\xFF\xD9";
}

// Headers of large images whose data is cut short: enough for a decoder to read their size and
// layout, nothing to decode. A progressive JPEG of three components sampled h×v (0x11 for 4:4:4,
// 0x22 for 4:2:0 in the first); a PNG of the bit depth and colour type, interlaced or not; a
// lossless WebP; a GIF.
inline std::string ProgressiveJPEGHeaderOnly(uint16_t w, uint16_t h, uint8_t first_sampling) {
  auto be16 = [](uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
  std::string b = "\xFF\xD8";
  b += "\xFF\xC2" + be16(17) + "\x08" + be16(h) + be16(w) + "\x03";
  b += std::string{'\x01', char(first_sampling), '\x00', '\x02', '\x11', '\x01', '\x03', '\x11', '\x01'};
  b += "\xFF\xDA" + be16(12) + std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x00\x00", 10);
  return b + std::string(64, '\0') + "\xFF\xD9";
}

inline std::string PNGHeaderOnly(uint32_t w, uint32_t h, int bit_depth, int colour, bool interlaced) {
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto chunk = [&](std::string type_and_data) {
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()), type_and_data.size());
    return be32(static_cast<uint32_t>(type_and_data.size() - 4)) + type_and_data + be32(crc);
  };
  const std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string{char(bit_depth), char(colour), 0, 0, char(interlaced)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk(ihdr) + chunk(std::string("IDAT\x78\x9c\x03\x00", 8)) +
         chunk("IEND");
}

inline std::string LosslessWebPHeaderOnly(uint32_t w, uint32_t h) {
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const uint32_t bits = (w - 1) | ((h - 1) << 14);  // no alpha, version 0
  std::string vp8l = std::string("\x2F", 1) + le32(bits) + std::string(27, '\0');
  std::string body = "WEBP" + std::string("VP8L") + le32(static_cast<uint32_t>(vp8l.size())) + vp8l;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

inline std::string GIFHeaderOnly(uint16_t w, uint16_t h) {
  auto le16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  std::string b = "GIF89a" + le16(w) + le16(h) + std::string("\x80\x00\x00", 3) + std::string(6, '\0');
  b += "\x2C" + le16(0) + le16(0) + le16(w) + le16(h) + std::string("\x00\x02\x02\x44\x01\x00", 6);
  return b + ";";
}

// A file that starts like a PDF and holds no document.
inline std::string CorruptPDF() { return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog"; }

// The size of a JPEG (or any image) given as base64 or as bytes.
inline std::pair<int, int> SizeOf(std::string_view bytes) {
  auto img = decodeImageBytes(bytes);
  if (!img) return {-1, -1};
  return {img->Width(), img->Height()};
}

}  // namespace kamvoral::tco::scan::testing
