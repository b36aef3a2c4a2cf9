#pragma once
// A stand-in for ffmpeg, put first on PATH: it records its arguments, then
// runs the "source file" as a shell script, so each test writes the
// behaviour it needs (lines, pauses, a hang, an exit code) into the source.
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class FakeFfmpeg {
public:
  FakeFfmpeg();   // installs itself first on PATH
  ~FakeFfmpeg();  // restores PATH
  FakeFfmpeg(const FakeFfmpeg&) = delete;
  FakeFfmpeg& operator=(const FakeFfmpeg&) = delete;

  const std::string& bindir() const { return bin_; }
  // The arguments of the last start, one per entry; empty when never started.
  std::vector<std::string> arguments() const;
  // A file the fake would run as its behaviour.
  std::string source(const std::string& name, const std::string& script) const;
  const TempDir& dir() const { return dir_; }

private:
  TempDir dir_;
  std::string bin_;
  std::unique_ptr<ScopedEnv> path_;
};

// Sets PATH for the lifetime of the object (unset when `value` is null).
class ScopedPath : public ScopedEnv {
public:
  explicit ScopedPath(const char* value) : ScopedEnv("PATH", value) {}
};

} // namespace testsupport
