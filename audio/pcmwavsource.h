#pragma once
// WAV files as a frame source: the CD format as it lies on disk, and integer
// PCM of 8, 16, 24 or 32 bits in one or two channels (plain or
// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format) converted to CD layout by
// the narrowing TAvSource uses too (narrowing.h): a wider sample becomes its
// top 16 bits (rounding towards minus infinity), 8-bit unsigned samples are
// centred and shifted left 8, mono becomes two equal channels.
//
// A file the CD-format gate accepts (iscdformat: 16 bits, 2 channels, any
// format tag) is delivered byte for byte from its data chunk, so its figures
// stay exactly those of the window. Floating-point samples (32 or 64 bits) become
// floor(x * 32768) within the 16-bit range: a sample beyond full scale, which
// that conversion clips, is an "over" (overs()). Compressed WAV, more
// than two channels and rates outside 8000..384000 Hz are refused with
// EUnsupportedFormat ("lossy or unsupported format: ..."); a file that is no
// RIFF WAVE with "fmt " and "data" gets EFileError("No cd wav format").
//
// The file is opened once (or handed over already open); the data chunk ends at its stored size or at the
// end of the file, whichever comes first (a short file is an end, not an
// error), and a partial last frame of a converted file is not delivered.
#include "audio/framesource.h"
#include "audio/narrowing.h"
#include "audio/readfile.h"
#include "audio/sourceerrors.h"
#include "audio/wavfile.h"
#include "audio/wavheader.h"

#include <memory>
#include <string>
#include <vector>

class TPcmWavSource : public TFrameSource {
public:
  explicit TPcmWavSource(const std::string& name);
  // Reads a file already opened and walked (TOpenedWav::notcdfile): the name
  // is not opened again, so a file renamed over it since cannot be read in
  // its place. Only the file and its header are used. `file` is not null.
  explicit TPcmWavSource(std::unique_ptr<TWavFile> file);

  const TSourceInfo& info() const override { return info_; }
  std::size_t read(unsigned char* dst, std::size_t bytes) override;
  void rewind() override;
  int64_t skip(int64_t frames) override;
  const std::string& name() const override { return wav_->name(); }
  uint16_t lowbits() const override { return narrowing_.lowbits(); }
  int64_t overs() const override { return overs_; }
  // 24- and 32-bit samples whole; narrower ones as read() gives them.
  std::size_t readwide(int32_t* dst, std::size_t frames) override;
  const TWavFormat& header() const { return wav_->header(); }

private:
  // One conversion block's worth at most.
  std::size_t readsome(unsigned char* dst, std::size_t bytes);

  const TReadFile& file() const { return wav_->file(); }

  std::unique_ptr<TWavFile> wav_;
  TSourceInfo info_;
  bool passthrough_ = false;  // CD format: the bytes as stored
  int32_t samplebytes_ = 2;   // per sample of one channel in the file
  int32_t framebytes_ = 4;    // per frame in the file
  int64_t end_ = 0;           // file offset where the data chunk ends
  int64_t pos_ = 0;           // file offset of the next byte to read
  bool float_ = false;        // IEEE floating-point samples (32 or 64 bits)
  int64_t overs_ = 0;         // counted on the first pass only: every pass delivers the same
  int64_t oversto_ = 0;       // file offset up to which overs_ has counted
  std::vector<unsigned char> raw_;
  TNarrowing narrowing_;
};
