/*
 * Picks a temporary directory and manages one private folder in it. create(), newwavname() and
 * remove() share path_, empty while no folder is held, so create() must come before newwavname().
 */
#include "audio/tempwav.h"

#include "audio/readfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

std::string temporarydirectory() {
  std::string dir;
  // An empty variable is passed over like an unset one.
  for (const char* var : {"TEMP", "TMP", "TMPDIR"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      dir = v;
      break;
    }
  }
  if (dir.empty())
    dir = "/tmp/";
  if (dir.back() != '/')
    dir += '/';
  return dir;
}

TPrivateTempDir::~TPrivateTempDir() { remove(); }

void TPrivateTempDir::create(const std::string& parent) {
  remove();
  std::string base = parent.empty() ? temporarydirectory() : parent;
  if (base.back() != '/')
    base += '/';
  std::string tmpl = base + "clipscope-XXXXXX";
  // mkdtemp overwrites the six X in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp makes the folder with mode 0700 and fails rather than reuse a name.
  if (!::mkdtemp(buf.data()))
    throw EFileError("Unable to create a temporary folder in \"" + base + "\": " + std::strerror(errno));
  path_ = buf.data();
}

// Creates no file, so a second call before the caller does returns the same name.
std::string TPrivateTempDir::newwavname() const {
  for (int counter = 0; counter < 100000; ++counter) {
    char name[32];
    std::snprintf(name, sizeof name, "cdwav%05d.wav", counter);
    const std::string full = path_ + "/" + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0)
      return full;
  }
  throw EFileError("No free temporary file name in \"" + path_ + "\"");
}

void TPrivateTempDir::remove() {
  if (path_.empty())
    return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_, ec)) {
    const std::string name = entry.path().filename().string();
    // 5 + 5 + 4 = 14 characters, as in cdwav00042.wav.
    if (name.size() == 14 && name.compare(0, 5, "cdwav") == 0 && name.compare(10, 4, ".wav") == 0)
      fs::remove(entry.path(), ec);
  }
  ::rmdir(path_.c_str());
  // Cleared even when rmdir fails on a folder still holding other entries, so a repeated call does
  // nothing.
  path_.clear();
}
