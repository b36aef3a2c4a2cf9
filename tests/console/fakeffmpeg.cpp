#include "fakeffmpeg.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace testsupport {

namespace {

// Like the real program it refuses an existing output; the real one would
// wait for an answer on its standard input instead, forever. The input
// options before "-i" are recorded and set aside, so that a source's script
// finds "-i" in $1, the source in $2 and the output in $3.
const char* script = R"(#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/arguments"
while [ $# -gt 0 ] && [ "$1" != "-i" ]; do shift; done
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
  const char* old = std::getenv("PATH");
  path_ = std::make_unique<ScopedEnv>("PATH", bin_ + (old ? ":" + std::string(old) : std::string()));
}

FakeFfmpeg::~FakeFfmpeg() = default;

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

} // namespace testsupport
