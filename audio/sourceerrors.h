#pragma once
// The errors a frame source throws besides EFileError (audio/readfile.h).
#include <stdexcept>
#include <string>

// A file that is readable but not integer PCM this program analyses (lossy,
// floating point, more than two channels ...). The text starts
// "lossy or unsupported format: " and names what the file is.
class EUnsupportedFormat : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Decoding failed part-way. The text names the file, the reason and the
// position in seconds; `seconds` is that position.
class EDecodeError : public std::runtime_error {
public:
  EDecodeError(const std::string& text, double seconds) : std::runtime_error(text), seconds_(seconds) {}
  double seconds() const { return seconds_; }

private:
  double seconds_;
};

// "lossy or unsupported format: " + what.
inline EUnsupportedFormat unsupportedformat(const std::string& what) {
  return EUnsupportedFormat("lossy or unsupported format: " + what);
}
