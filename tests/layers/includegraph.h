#pragma once
// The project's own includes ("folder/file.h") read from the source tree, and
// the two rules they must keep: no two folders depend on each other, even
// through a third, and computation never includes a window header.
#include <string>
#include <vector>

namespace layers {

struct TInclude {
  std::string file;    // the including file, "folder/name.cpp"
  int line = 0;
  std::string target;  // the included file, "folder/name.h"
};

// Every #include "..." of the files (.h, .cpp, .inc) below root/folder for
// each of `folders`. A name without a folder is the including file's own
// folder; a name whose first component is not one of `folders` (a system or
// test header) is left out.
std::vector<TInclude> readincludes(const std::string& root, const std::vector<std::string>& folders);

// A chain of folders that leads back to its start ("audio", "console",
// "audio"), or empty when the folder graph has no cycle. Includes within a
// folder do not count.
std::vector<std::string> foldercycle(const std::vector<TInclude>& includes);

// The includes of a window header by a file that is not a window file.
std::vector<TInclude> computationtowindow(const std::vector<TInclude>& includes,
                                          const std::vector<std::string>& windowfiles);

} // namespace layers
