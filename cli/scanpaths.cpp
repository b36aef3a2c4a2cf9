#include "scanpaths.h"

#include "audio/decodedaudio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string lowercase(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string joinpath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/')
    return folder + name;
  return folder + "/" + name;
}

std::string folderror(const std::string& folder, const std::error_code& ec) {
  return "Unable to read folder \"" + folder + "\": " + ec.message();
}

// Appends the audio files of `folder` and, when `recursive`, of the folders
// below it. A folder that cannot be listed becomes an item of its own; what
// was listed before the error is kept.
struct TWalk {
  TListing& listing;
  std::set<std::pair<dev_t, ino_t>> folders;  // real folders listed, with --follow-links
};

void listfolder(const std::string& folder, TWalk& walk, std::vector<TScanItem>& items) {
  const bool recursive = walk.listing.recursive;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<std::string> subfolders;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string path = joinpath(folder, entry.path().filename().string());
    std::error_code typeec;
    // is_directory follows a link; a link to a folder is not descended into.
    const bool isfolder = entry.is_directory(typeec) && !entry.is_symlink(typeec);
    const bool linktofolder = entry.is_directory(typeec) && entry.is_symlink(typeec);
    if (isfolder || (linktofolder && walk.listing.followlinks)) {
      if (recursive)
        subfolders.push_back(path);
    } else if (linktofolder) {
      if (recursive)
        walk.listing.passedlinks.push_back(path);
    } else if (!entry.is_directory(typeec) && isaudioname(path, walk.listing.lossy)) {
      // A dangling link, a FIFO or an unreadable file is taken too: reading
      // it gives the row its error.
      items.push_back({path, std::string(), {}});
    }
  }
  if (ec)
    items.push_back({folder, folderror(folder, ec), {}});
  for (const std::string& sub : subfolders) {
    struct stat st {};
    // A folder reached twice (through a link, or a link back up) is listed once.
    if (walk.listing.followlinks && (::stat(sub.c_str(), &st) != 0 || !walk.folders.emplace(st.st_dev, st.st_ino).second))
      continue;
    listfolder(sub, walk, items);
  }
}

// The folder a name lies in, every link resolved; empty when it cannot be.
std::string realfolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real)
    return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

} // namespace

bool isaudioname(const std::string& name, bool lossy) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return false;
  if (lowercase(name.substr(dot)) == ".wav")
    return true;
  // An .m4a holds ALAC or AAC: the file is opened to tell, unless both are
  // wanted.
  if (lossy)
    return isdecodedaudio(name) || isdecodedlossyname(name);
  return isdecodedaudio(name) && !islossyaudio(name);
}

std::vector<TScanItem> collectscanfiles(const std::vector<std::string>& arguments, bool recursive) {
  TListing listing;
  listing.recursive = recursive;
  return collectscanfiles(arguments, listing);
}

std::vector<TScanItem> collectscanfiles(const std::vector<std::string>& arguments, TListing& listing) {
  std::vector<TScanItem> items;
  TWalk walk{listing, {}};
  for (const std::string& arg : arguments) {
    std::error_code ec;
    struct stat st {};
    if (!arg.empty() && fs::is_directory(arg, ec)) {
      if (listing.followlinks && ::stat(arg.c_str(), &st) == 0 && !walk.folders.emplace(st.st_dev, st.st_ino).second)
        continue;
      listfolder(arg, walk, items);
    }
    else
      items.push_back({arg, std::string(), {}});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const TScanItem& a, const TScanItem& b) { return a.path < b.path; });
  items.erase(std::unique(items.begin(), items.end(),
                          [](const TScanItem& a, const TScanItem& b) { return a.path == b.path; }),
              items.end());
  // "a.wav", "./a.wav", "lib//a.wav", a link to it and the absolute path are
  // one file: analysed once, under the spelling that sorts first. A name
  // that cannot be looked up stays, so that its row says why.
  // A hard link in another folder is that folder's copy: kept.
  std::map<std::pair<dev_t, ino_t>, std::set<std::string>> seen;  // the real folders of each file's rows
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const TScanItem& item) {
                               struct stat st {}, own {};
                               if (!item.error.empty() || ::stat(item.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                                 return false;
                               auto& folders = seen[{st.st_dev, st.st_ino}];
                               const bool hardlink = ::lstat(item.path.c_str(), &own) == 0 && !S_ISLNK(own.st_mode);
                               const std::string folder = realfolder(item.path);
                               if (folders.empty() || (hardlink && st.st_nlink > 1 && !folder.empty() &&
                                                       folders.count(folder) == 0)) {
                                 folders.insert(folder);
                                 return false;
                               }
                               return true;
                             }),
              items.end());
  return items;
}

std::string readpathlist(const std::string& listname, char separator, std::vector<std::string>& paths) {
  const bool standardinput = listname == "-";
  const int fd = standardinput ? STDIN_FILENO : ::open(listname.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string what = standardinput ? "standard input" : "\"" + listname + "\"";
  if (fd < 0)
    return "cannot read the list " + what + ": " + std::strerror(errno);
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int err = errno;
      if (!standardinput)
        ::close(fd);
      return "cannot read the list " + what + ": " + std::strerror(err);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!standardinput)
    ::close(fd);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(separator, at);
    if (end == std::string::npos)
      end = text.size();  // the last name needs no separator after it
    if (end > at)
      paths.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return std::string();
}
