#pragma once
// A WAV file opened once: its chunks are walked once, on opening, and every
// pass of the analysis, the oscilloscope's reads and the clipping search then
// read the data chunk of that same opened file. Opening by name again for
// each pass would read another file should one be renamed over this name
// meanwhile, and mix the figures of two files.
#include "audio/framesource.h"
#include "audio/readfile.h"
#include "audio/wavheader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TWavFile : public TFrameSource, public TFrameView {
public:
  // Opens a regular file read-only and walks its chunks. Throws EFileError
  // when the file cannot be opened; a file that is no WAV file opens, with
  // walked() false.
  explicit TWavFile(const std::string& name, std::size_t bufsize = 1 << 20);

  // True when readwavheader's walk found "fmt " followed by "data".
  bool walked() const { return walked_; }
  const TWavFormat& header() const { return header_; }
  const TReadFile& file() const { return file_; }
  // The gate both programs use: cdwav, nowalk or notcd.
  TCdWavCheck check() const;

  // Up to n bytes from byte `pos` of the data chunk (0 is the first sample
  // byte), never past the chunk nor the end of the file; the pointer stays
  // valid until the next read. Reads go through one buffer, so the small
  // reads of the search and the viewer cost no system call each.
  const unsigned char* view(int64_t pos, std::size_t n, std::size_t& got) override;
  // Bytes the buffer holds from `pos` on without another read (0 when `pos`
  // is not in it).
  std::size_t buffered(int64_t pos) const override;
  // Frames as the oscilloscope counts them: the declared data size over the
  // frame size.
  int64_t viewframes() const override;
  // Copies up to n bytes from byte `pos` of the data chunk; the bytes copied.
  std::size_t readdata(int64_t pos, void* dst, std::size_t n);

  // Bytes of the data chunk the reads deliver at most: the stored size, or
  // after readtoend() what the file holds from the first sample byte on.
  int64_t datasize() const { return datasize_; }
  // Takes the data chunk to run to the end of the file, for a size a
  // streaming writer left as it began (0 or 0xFFFFFFFF). The window reads the
  // stored size as it stands; the scanner asks for this.
  void readtoend();

  // The frame source: the data chunk from its start, in order.
  const TSourceInfo& info() const override { return info_; }
  std::size_t read(unsigned char* dst, std::size_t bytes) override;
  void rewind() override;
  int64_t skip(int64_t frames) override;
  const std::string& name() const override { return file_.name(); }
  // In file bytes, header included, up to the end of the data or of the
  // file as it was at the last rewind, whichever comes first.
  double fraction(int64_t bytes) const override;
  TFrameView* frameview() override { return this; }
  // Byte of the data chunk the next read() starts at.
  int64_t position() const { return position_; }

private:
  // Reads up to `size` bytes (no more than the buffer holds) from byte `pos`.
  void fillfrom(int64_t pos, std::size_t size);

  TReadFile file_;
  TWavFormat header_;
  bool walked_ = false;
  TSourceInfo info_;
  int64_t datasize_ = 0;  // the stored size: reads stop there, or earlier at the end of the file
  int64_t position_ = 0;
  int64_t dataend_ = 0;  // file offset where the data end, for fraction()
  std::size_t bufsize_;
  std::vector<unsigned char> buf_;  // allocated on the first read: no bigger than the data
  int64_t bufstart_ = 0;  // data byte held in buf_[0]
  std::size_t buflen_ = 0;
  bool bufshort_ = false;  // the last fill stopped at the end of the file
};

// Opens `name` and checks it as checkcdwav does, keeping the opened file for
// the analysis: the file that was checked is the file that is counted.
struct TOpenedWav {
  TCdWavResult result;
  std::unique_ptr<TWavFile> file;  // set when result.check is cdwav
  // Set when result.check is notcd: the same opened file, for a reader of
  // other sample formats, so that it never opens the name a second time.
  std::unique_ptr<TWavFile> notcdfile;
};
TOpenedWav opencdwav(const std::string& name);
