/*
 * Turns lstat results and contents into values that compare with ==, so a tree captured before a
 * run can be checked against one captured after it. treestate calls pathstate for each entry it
 * walks; entries only lists names.
 */
#include "robust/filesnapshot.h"

#include "support/tempdir.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

TPathState pathstate(const std::string& path) {
  TPathState s;
  struct stat st;
  // A path that can't be examined keeps the defaults, so two absent paths compare equal.
  if (::lstat(path.c_str(), &st) != 0)
    return s;
  s.exists = true;
  s.mode = st.st_mode;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.mtimens = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) {
    s.content = readFile(path);
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    // readlink adds no terminating null; only n gives the length.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0)
      s.content.assign(target, static_cast<std::size_t>(n));
  }
  return s;
}

std::map<std::string, TPathState> treestate(const std::string& dir) {
  std::map<std::string, TPathState> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string full = it->path().string();
    // The key keeps its leading slash: with dir "/tmp/a", "/tmp/a/b/c" becomes "/b/c".
    out[full.substr(dir.size())] = pathstate(full);
  }
  return out;
}

std::vector<std::string> entries(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0)
      out.push_back(name);
  }
  // Directory iteration has no specified order.
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace testsupport
