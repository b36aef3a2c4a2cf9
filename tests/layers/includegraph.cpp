#include "includegraph.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace layers {

std::vector<TInclude> readincludes(const std::string& root, const std::vector<std::string>& folders) {
  const std::set<std::string> known(folders.begin(), folders.end());
  const std::regex includeline(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<TInclude> out;
  for (const std::string& folder : folders) {
    const fs::path base = fs::path(root) / folder;
    if (!fs::is_directory(base))
      continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".inc"))
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
      const std::string name = fs::relative(path, root).generic_string();
      std::ifstream in(path);
      std::string text;
      for (int number = 1; std::getline(in, text); ++number) {
        std::smatch m;
        if (!std::regex_search(text, m, includeline))
          continue;
        std::string target = m[1].str();
        const auto slash = target.find('/');
        if (slash == std::string::npos)
          target = fs::path(name).parent_path().generic_string() + "/" + target;
        else if (!known.count(target.substr(0, slash)))
          continue;
        out.push_back({name, number, target});
      }
    }
  }
  return out;
}

namespace {

std::string folderof(const std::string& file) { return file.substr(0, file.find('/')); }

} // namespace

std::vector<std::string> foldercycle(const std::vector<TInclude>& includes) {
  std::map<std::string, std::set<std::string>> edges;
  for (const TInclude& i : includes) {
    const std::string from = folderof(i.file), to = folderof(i.target);
    edges[from];
    edges[to];
    if (from != to)
      edges[from].insert(to);
  }
  // Depth-first search; a folder met again while still on the path closes a cycle.
  enum Colour { unseen, onpath, done };
  std::map<std::string, Colour> colour;
  std::vector<std::string> path;
  std::vector<std::string> cycle;
  std::function<bool(const std::string&)> visit = [&](const std::string& f) {
    colour[f] = onpath;
    path.push_back(f);
    for (const std::string& next : edges[f]) {
      if (colour[next] == onpath) {
        cycle.assign(std::find(path.begin(), path.end(), next), path.end());
        cycle.push_back(next);
        return true;
      }
      if (colour[next] == unseen && visit(next))
        return true;
    }
    path.pop_back();
    colour[f] = done;
    return false;
  };
  for (const auto& [folder, targets] : edges)
    if (colour[folder] == unseen && visit(folder))
      return cycle;
  return {};
}

std::vector<TInclude> computationtowindow(const std::vector<TInclude>& includes,
                                          const std::vector<std::string>& windowfiles) {
  const std::set<std::string> windows(windowfiles.begin(), windowfiles.end());
  std::vector<TInclude> out;
  for (const TInclude& i : includes)
    if (windows.count(i.target) && !windows.count(i.file))
      out.push_back(i);
  return out;
}

} // namespace layers
