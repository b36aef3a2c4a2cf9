#include "fakeffmpeg.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace testsupport {

namespace {

// Like the real program it refuses an existing output; the real one would
// wait for an answer on its standard input instead, forever.
const char* script = R"(#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/arguments"
if [ -e "$3" ]; then
  echo "File '$3' already exists. Exiting."
  exit 3
fi
. "$2"
)";

} // namespace

FakeFfmpeg::FakeFfmpeg() {
  bin_ = dir_.file("bin");
  std::filesystem::create_directory(bin_);
  writeFile(bin_ + "/ffmpeg", script);
  ::chmod((bin_ + "/ffmpeg").c_str(), 0755);
  if (const char* p = std::getenv("PATH")) {
    hadpath_ = true;
    oldpath_ = p;
  }
  const std::string path = bin_ + (hadpath_ ? ":" + oldpath_ : std::string());
  ::setenv("PATH", path.c_str(), 1);
}

FakeFfmpeg::~FakeFfmpeg() {
  if (hadpath_)
    ::setenv("PATH", oldpath_.c_str(), 1);
  else
    ::unsetenv("PATH");
}

std::vector<std::string> FakeFfmpeg::arguments() const {
  std::vector<std::string> args;
  std::istringstream in(readFile(bin_ + "/arguments"));
  for (std::string line; std::getline(in, line);)
    args.push_back(line);
  return args;
}

std::string FakeFfmpeg::source(const std::string& name, const std::string& body) const {
  const std::string file = dir_.file(name);
  writeFile(file, body);
  return file;
}

ScopedPath::ScopedPath(const char* value) {
  if (const char* p = std::getenv("PATH")) {
    had_ = true;
    old_ = p;
  }
  if (value)
    ::setenv("PATH", value, 1);
  else
    ::unsetenv("PATH");
}

ScopedPath::~ScopedPath() {
  if (had_)
    ::setenv("PATH", old_.c_str(), 1);
  else
    ::unsetenv("PATH");
}

} // namespace testsupport
