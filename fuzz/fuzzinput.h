#pragma once
// The readers take file names, so a fuzz target writes each input to one
// private file, rewritten for every input: in memory where there is a tmpfs.
#include "audio/tempwav.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace fuzzinput {

inline std::unique_ptr<TPrivateTempDir>& folder() {
  static std::unique_ptr<TPrivateTempDir> f;
  return f;
}

// Makes the private folder and returns the file's name; for LLVMFuzzerInitialize.
inline std::string create() {
  folder() = std::make_unique<TPrivateTempDir>();
  folder()->create(::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "");
  // libFuzzer leaves through exit(); the folder goes with it.
  std::atexit([] { folder().reset(); });
  return folder()->newwavname();
}

// Replaces the file's bytes with the input; any failure stops the run.
inline void write(const std::string& name, const uint8_t* data, std::size_t size) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0)
      std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

} // namespace fuzzinput
