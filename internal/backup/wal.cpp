#include "internal/backup/wal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace kamvoral::backup::wal {

namespace {

constexpr uint32_t kMagicLittle = 0x377f0682;
constexpr uint32_t kMagicBig = 0x377f0683;
constexpr uint32_t kVersion = 3007000;

uint32_t Get32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t Word(bool big_endian, const unsigned char* p) {
  if (big_endian) return Get32(p);
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

Status PreadFull(int fd, unsigned char* buf, size_t n, off_t off, bool& short_read) {
  size_t done = 0;
  short_read = false;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, n - done, off + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("read write-ahead log: {}", std::strerror(errno)));
    }
    if (r == 0) {
      short_read = true;
      return Ok();
    }
    done += static_cast<size_t>(r);
  }
  return Ok();
}

Status PwriteFull(int fd, const char* buf, size_t n, off_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, buf + done, n - done, off + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("write page: {}", std::strerror(errno)));
    }
    done += static_cast<size_t>(w);
  }
  return Ok();
}

}  // namespace

std::optional<Header> ParseHeader(const unsigned char* p) {
  uint32_t magic = Get32(p);
  if (magic != kMagicLittle && magic != kMagicBig) return std::nullopt;
  if (Get32(p + 4) != kVersion) return std::nullopt;
  Header h;
  h.big_endian = magic == kMagicBig;
  h.page_size = Get32(p + 8);
  if (!ValidPageSize(h.page_size)) return std::nullopt;
  h.checkpoint_seq = Get32(p + 12);
  h.salt1 = Get32(p + 16);
  h.salt2 = Get32(p + 20);
  h.ck1 = Get32(p + 24);
  h.ck2 = Get32(p + 28);
  uint32_t s1 = 0, s2 = 0;
  Checksum(h.big_endian, p, 24, s1, s2);
  if (s1 != h.ck1 || s2 != h.ck2) return std::nullopt;
  return h;
}

void Checksum(bool big_endian, const unsigned char* data, size_t n, uint32_t& s1, uint32_t& s2) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    s1 += Word(big_endian, data + i) + s2;
    s2 += Word(big_endian, data + i + 4) + s1;
  }
}

FrameHeader ParseFrameHeader(const unsigned char* p) {
  return FrameHeader{Get32(p),      Get32(p + 4),  Get32(p + 8),
                     Get32(p + 12), Get32(p + 16), Get32(p + 20)};
}

bool FrameFollows(const Header& h, const unsigned char* p, uint32_t& s1, uint32_t& s2) {
  FrameHeader fh = ParseFrameHeader(p);
  if (fh.salt1 != h.salt1 || fh.salt2 != h.salt2 || fh.page == 0) return false;
  uint32_t c1 = s1, c2 = s2;
  Checksum(h.big_endian, p, 8, c1, c2);
  Checksum(h.big_endian, p + kFrameHeaderSize, h.page_size, c1, c2);
  if (c1 != fh.ck1 || c2 != fh.ck2) return false;
  s1 = c1;
  s2 = c2;
  return true;
}

Cursor Start(const Header& h) { return Cursor{h, 0, h.ck1, h.ck2}; }

Result<Read> ReadCommitted(int fd, const Cursor& from) {
  const Header& h = from.header;
  const size_t frame_size = kFrameHeaderSize + h.page_size;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return Fail(fmt::format("stat write-ahead log: {}", std::strerror(errno)));
  }
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);

  Read out;
  out.end = from;
  std::vector<unsigned char> buf(frame_size);
  uint32_t s1 = from.ck1, s2 = from.ck2;
  std::string pending;  // frames of the transaction not yet seen to commit
  for (uint64_t i = from.frames;; i++) {
    uint64_t off = kHeaderSize + i * frame_size;
    if (off + frame_size > file_size) break;
    bool short_read = false;
    if (auto rd = PreadFull(fd, buf.data(), frame_size, static_cast<off_t>(off), short_read); !rd) {
      return tl::unexpected(rd.error());
    }
    if (short_read) break;
    if (!FrameFollows(h, buf.data(), s1, s2)) break;
    FrameHeader fh = ParseFrameHeader(buf.data());
    pending.append(reinterpret_cast<const char*>(buf.data()), frame_size);
    if (fh.commit_size != 0) {
      out.frames += pending;
      out.count += pending.size() / frame_size;
      pending.clear();
      out.end.frames = i + 1;
      out.end.ck1 = s1;
      out.end.ck2 = s2;
    }
  }
  return out;
}

Result<uint64_t> ApplyFrames(int fd, uint32_t page_size, std::string_view frames) {
  const size_t frame_size = kFrameHeaderSize + page_size;
  if (frames.size() % frame_size != 0) {
    return Fail(
        fmt::format("frames of {} bytes do not fit pages of {} bytes", frames.size(), page_size));
  }
  // Only whole transactions: find the last commit frame first.
  size_t usable = 0;
  for (size_t off = 0; off < frames.size(); off += frame_size) {
    auto fh = ParseFrameHeader(reinterpret_cast<const unsigned char*>(frames.data() + off));
    if (fh.page == 0) return Fail("frame without a page number");
    if (fh.commit_size != 0) usable = off + frame_size;
  }
  uint64_t applied = 0;
  for (size_t off = 0; off < usable; off += frame_size) {
    auto fh = ParseFrameHeader(reinterpret_cast<const unsigned char*>(frames.data() + off));
    off_t at = static_cast<off_t>(fh.page - 1) * static_cast<off_t>(page_size);
    if (auto st = PwriteFull(fd, frames.data() + off + kFrameHeaderSize, page_size, at); !st) {
      return tl::unexpected(st.error());
    }
    if (fh.commit_size != 0) {
      off_t len = static_cast<off_t>(fh.commit_size) * static_cast<off_t>(page_size);
      if (::ftruncate(fd, len) != 0) {
        return Fail(fmt::format("set database length: {}", std::strerror(errno)));
      }
    }
    applied++;
  }
  return applied;
}

Status CheckFrames(std::string_view frames, uint32_t page_size, Chain& chain) {
  if (!ValidPageSize(page_size)) return Fail(fmt::format("page size {} is not valid", page_size));
  const size_t frame_size = kFrameHeaderSize + page_size;
  if (frames.empty()) return Fail("holds no frames");
  if (frames.size() % frame_size != 0) {
    return Fail(fmt::format("{} bytes are not whole frames of {}-byte pages", frames.size(),
                            page_size));
  }
  const size_t count = frames.size() / frame_size;
  FrameHeader last;
  for (size_t off = 0, i = 0; off < frames.size(); off += frame_size, i++) {
    const auto* p = reinterpret_cast<const unsigned char*>(frames.data() + off);
    last = ParseFrameHeader(p);
    if (last.page == 0) return Fail(fmt::format("frame {} of {} names no page", i + 1, count));
    bool same_run = chain.run && chain.run->page_size == page_size &&
                    last.salt1 == chain.run->salt1 && last.salt2 == chain.run->salt2;
    if (!same_run) {
      if (i > 0) {
        return Fail(
            fmt::format("frame {} of {} has other salts than the frame before it", i + 1, count));
      }
      Header h;
      h.big_endian = chain.run ? chain.run->big_endian : false;
      h.page_size = page_size;
      h.salt1 = last.salt1;
      h.salt2 = last.salt2;
      chain.run = h;
      chain.s1 = last.ck1;
      chain.s2 = last.ck2;
      continue;
    }
    bool follows = false;
    if (chain.order_known) {
      follows = FrameFollows(*chain.run, p, chain.s1, chain.s2);
    } else {
      for (bool big_endian : {false, true}) {
        chain.run->big_endian = big_endian;
        if (FrameFollows(*chain.run, p, chain.s1, chain.s2)) {
          follows = chain.order_known = true;
          break;
        }
      }
    }
    if (!follows) {
      return Fail(fmt::format("frame {} of {} does not match its checksum", i + 1, count));
    }
  }
  if (last.commit_size == 0) return Fail("ends inside a transaction");
  return Ok();
}

bool ValidPageSize(uint32_t n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

uint32_t DatabasePageSize(const unsigned char* header100) {
  uint32_t v = (uint32_t{header100[16]} << 8) | uint32_t{header100[17]};
  return v == 1 ? 65536 : v;
}

}  // namespace kamvoral::backup::wal
