// SQLite's write-ahead log as the replicator reads it: a 32-byte header, then frames of a 24-byte
// frame header and one page image each. A frame belongs to the log while its salts match the
// header's and its running checksum holds; a frame with a non-zero "database size" ends a
// transaction. Only whole transactions are read, so a frame still being written, or the frames of
// a transaction that rolled back, are never shipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace kamvoral::backup::wal {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kFrameHeaderSize = 24;

struct Header {
  bool big_endian = true;  // byte order of the checksum words (from the magic number)
  uint32_t page_size = 0;
  uint32_t checkpoint_seq = 0;
  uint32_t salt1 = 0;
  uint32_t salt2 = 0;
  uint32_t ck1 = 0;
  uint32_t ck2 = 0;
};

// The header when magic, version, page size and checksum are right.
std::optional<Header> ParseHeader(const unsigned char* p);

// SQLite's running checksum over n bytes (a multiple of 8), continuing from s1 and s2.
void Checksum(bool big_endian, const unsigned char* data, size_t n, uint32_t& s1, uint32_t& s2);

struct FrameHeader {
  uint32_t page = 0;
  uint32_t commit_size = 0;  // database size in pages after a commit frame, else 0
  uint32_t salt1 = 0;
  uint32_t salt2 = 0;
  uint32_t ck1 = 0;
  uint32_t ck2 = 0;
};
FrameHeader ParseFrameHeader(const unsigned char* p);

// Whether the frame at p (its header, then a page image of h.page_size bytes) belongs to the log
// of h: the salts are the log's, it names a page, and its running checksum follows from s1 and
// s2, the checksum after the frame before it. If so, s1 and s2 move past the frame.
bool FrameFollows(const Header& h, const unsigned char* p, uint32_t& s1, uint32_t& s2);

// How far a log has been read: its header and the frames taken, with the checksum after them.
struct Cursor {
  Header header;
  uint64_t frames = 0;
  uint32_t ck1 = 0;
  uint32_t ck2 = 0;
};
Cursor Start(const Header& h);

struct Read {
  std::string frames;  // the bytes of the whole transactions found after the cursor
  uint64_t count = 0;  // how many frames that is
  Cursor end;          // after the last commit frame read (end.frames: the log's length)
};

// Reads the committed frames of the open log file fd that follow from.
Result<Read> ReadCommitted(int fd, const Cursor& from);

// Writes the page images of frames (as read above) into the database file fd, whose pages are
// page_size bytes, and sets the file's length at each commit frame. Frames after the last commit
// frame are left out. Returns how many frames were applied.
Result<uint64_t> ApplyFrames(int fd, uint32_t page_size, std::string_view frames);

// Frames read back from a replica carry no log header: the running checksum is followed from one
// frame to the next, across the segments of a generation. A frame whose salts differ from those
// before it starts a new run (the log was started over); its own checksum is taken as the start,
// since the header it was computed from is not stored. The byte order of the checksum words is
// the writer's, learnt from the first frame that follows another.
struct Chain {
  std::optional<Header> run;  // salts, page size and byte order of the run being followed
  bool order_known = false;
  uint32_t s1 = 0;
  uint32_t s2 = 0;
};

// Checks one segment's frames as SQLite checks its own log, continuing chain: whole frames of
// page_size bytes, one run of salts, every frame following from the one before it, and a commit
// frame at the end (the replicator ships whole transactions only). The error says what is wrong
// and at which frame ("frame 3 of 165 does not match its checksum").
Status CheckFrames(std::string_view frames, uint32_t page_size, Chain& chain);

// The page size in a database file header (the 2 bytes at offset 16; 1 stands for 65536).
uint32_t DatabasePageSize(const unsigned char* header100);
// A power of two from 512 to 65536.
bool ValidPageSize(uint32_t n);

}  // namespace kamvoral::backup::wal
