#include "outputtarget.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string folderof(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

std::string lastpart(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string resolveoutput(const std::string& name) {
  const std::string base = lastpart(name);
  if (base.empty() || base == "." || base == "..")
    throw EOutputTarget("that is a folder");
  // What the name finally stands for, as any program opening it would see
  // it: /dev/stdout on a terminal or a pipe is refused here.
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      throw EOutputTarget("that is a folder");
    if (!S_ISREG(st.st_mode))
      throw EOutputTarget("that is no regular file");
  }
  std::string at = name;
  // The kernel's own bound on a chain of links.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (::lstat(at.c_str(), &link) != 0) {
      if (errno != ENOENT)
        throw EOutputTarget("\"" + at + "\": " + std::strerror(errno));
      // A new name, or the missing end of a chain: its folder must exist.
      const std::string folder = folderof(at);
      struct stat dir {};
      if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        throw EOutputTarget("the folder \"" + folder + "\" does not exist");
      return at;
    }
    if (!S_ISLNK(link.st_mode)) {
      if (!S_ISREG(link.st_mode))
        throw EOutputTarget(S_ISDIR(link.st_mode) ? "that is a folder" : "that is no regular file");
      return at;
    }
    std::vector<char> target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4095) + 1);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size())
      throw EOutputTarget("the link \"" + at + "\" cannot be read");
    const std::string to(target.data(), static_cast<std::size_t>(n));
    at = !to.empty() && to[0] == '/' ? to : folderof(at) + "/" + to;
  }
  throw EOutputTarget("too many levels of symbolic links");
}

std::string cachehome() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/')
    return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return std::string(home) + "/.cache";
  return std::string();
}

std::string preparecachefolder(const std::string& folder) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const std::string home = cachehome();
    const fs::path want = fs::absolute(fs::path(folder)).lexically_normal();
    const fs::path root = home.empty() ? fs::path() : fs::path(home).lexically_normal();
    const std::string inside = want.string();
    const std::string rootname = root.string();
    const bool within = !rootname.empty() && (inside == rootname || inside.rfind(rootname + "/", 0) == 0 ||
                                              (rootname.back() == '/' && inside.rfind(rootname, 0) == 0));
    if (!within)
      return "the folder \"" + folder + "\" does not exist";
    // Only what is made here is narrowed to the user (0700, as the cache
    // home is meant to be); a folder that exists keeps its mode.
    std::vector<fs::path> missing;
    for (fs::path p = want; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
      struct stat up {};
      if (::stat(p.c_str(), &up) == 0)
        break;
      missing.push_back(p);
    }
    std::error_code ec;
    fs::create_directories(want, ec);
    if (ec)
      return "cannot make the folder \"" + folder + "\": " + ec.message();
    for (const fs::path& p : missing)
      ::chmod(p.c_str(), 0700);
    return std::string();
  }
  if (!S_ISDIR(st.st_mode))
    return "\"" + folder + "\" is not a folder";
  // SQLite keeps its write-ahead log and index beside the cache.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder \"" + folder + "\" is not writable (" + std::strerror(errno) +
           "): the cache keeps its journal beside it";
  return std::string();
}
