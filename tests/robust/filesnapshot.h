#pragma once
// What a set of paths looks like on disk, to show afterwards that nothing of
// the user's was touched: type, inode, size, modification time, the bytes of
// a file and the target of a symlink (never followed).
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TPathState {
  bool exists = false;
  unsigned mode = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long mtimens = 0;
  std::string content;  // a regular file's bytes, or a symlink's target
  bool operator==(const TPathState& o) const {
    return exists == o.exists && mode == o.mode && inode == o.inode && size == o.size && mtimens == o.mtimens &&
           content == o.content;
  }
};

TPathState pathstate(const std::string& path);

// Every entry under `dir` (recursively, symlinks not followed) by relative name.
std::map<std::string, TPathState> treestate(const std::string& dir);

// The names of the entries in `dir` that start with `prefix`, sorted.
std::vector<std::string> entries(const std::string& dir, const std::string& prefix = std::string());

} // namespace testsupport
