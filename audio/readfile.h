#pragma once
// Read-only access to a file on disk with 64-bit offsets. Every read says how
// many bytes it delivered; callers use only those.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// An error opening or reading a file: the text names the file and the reason.
class EFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TReadFile {
public:
  // Opens a regular file read-only. A directory, FIFO, socket or device is
  // rejected before anything could block on it. Throws EFileError.
  explicit TReadFile(const std::string& name);
  ~TReadFile();
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  // Size at the moment of the call (a file may shrink or grow while open).
  int64_t size() const;
  // Reads up to n bytes at offset pos; returns the bytes delivered, 0 at or
  // past the end. Throws EFileError on an I/O error.
  std::size_t readAt(int64_t pos, void* buf, std::size_t n) const;
  const std::string& name() const { return name_; }

private:
  std::string name_;
  int fd_ = -1;
};

// A fault for tests to inject: reads of the file opened under `name` fail
// with `error` (an errno value such as EIO) from byte `failat` on; the bytes
// before it are delivered. Real machines produce such errors (a bad sector,
// a network share that goes away), and every reader must meet them well.
struct TReadFault {
  std::string name;
  int64_t failat = 0;
  int error = 0;
};
// Sets the fault (nullptr clears it). Set it while no file is being read.
void setreadfault(const TReadFault* fault);

// Sequential reads through a buffer, so that small reads (a chunk header, a
// 2048-byte block) cost no system call each. Reads never go past `end`.
class TBufferedReader {
public:
  TBufferedReader(const TReadFile& file, int64_t start, int64_t end,
                  std::size_t bufsize = 1 << 20);
  // Delivers up to n bytes from the current position and advances past them.
  std::size_t read(void* dst, std::size_t n);
  void seek(int64_t pos);
  int64_t position() const { return pos_; }

private:
  const TReadFile& file_;
  int64_t pos_;
  int64_t end_;
  std::vector<unsigned char> buf_;
  int64_t bufstart_ = 0;
  std::size_t buflen_ = 0;
};

// Little-endian decoding; never cast bytes into structs.
inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t les16(const unsigned char* p) { return static_cast<int16_t>(le16(p)); }
inline uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
