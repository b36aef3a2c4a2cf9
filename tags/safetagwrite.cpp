#include "safetagwrite.h"

#include "tags/tracktags.h"

#include "audio/decodedaudio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

std::string systemerror(const std::string& what) { return what + ": " + std::strerror(errno); }

// Closes a descriptor whatever way the scope is left.
struct TFd {
  explicit TFd(int f) : fd(f) {}
  ~TFd() {
    if (fd >= 0)
      ::close(fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int fd;
};

// Removes the temporary unless it was renamed.
struct TTemporary {
  std::string name;
  bool keep = false;
  ~TTemporary() {
    if (!name.empty() && !keep)
      ::unlink(name.c_str());
  }
};

std::string extensionof(const std::string& last) {
  const std::size_t dot = last.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot);
}

// A killed run's temporaries of this file: ours by their name, nobody
// else's.
void removestaletemporaries(const std::string& folder, const std::string& last) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir))
    if (istagtemporary(last, e->d_name))
      stale.push_back(folder + "/" + e->d_name);
  ::closedir(dir);
  for (const std::string& s : stale)
    ::unlink(s.c_str());
}

std::string copyfile(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return systemerror("cannot read the file");
    }
    if (got == 0)
      return std::string();
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR)
          continue;
        return systemerror("cannot write the copy");
      }
      done += put;
    }
    at += got;
  }
}

// The copy's tags read back as asked.
std::string checktags(const std::string& copy, const std::map<std::string, std::string>& values) {
  const TTrackTags now = readtracktags(copy);
  for (const auto& [name, value] : values) {
    const auto it = now.loudness.find(name);
    const std::string found = it == now.loudness.end() ? std::string() : it->second;
    if (found != value)
      return "the tag " + name + " did not read back as written";
  }
  return std::string();
}

// The extended attributes (a desktop's tags, a backup tool's marks) go with
// the file; one the copy cannot take (a security label only the system may
// set) stays behind rather than stop the writing.
void copyattributes(int from, int to) {
  std::vector<char> names(static_cast<std::size_t>(std::max<ssize_t>(::flistxattr(from, nullptr, 0), 0)));
  if (names.empty() || ::flistxattr(from, names.data(), names.size()) < 0)
    return;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + names.size(); name += std::strlen(name) + 1) {
    const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
    if (size < 0)
      continue;
    value.resize(static_cast<std::size_t>(size));
    if (::fgetxattr(from, name, value.data(), value.size()) == size)
      ::fsetxattr(to, name, value.data(), value.size(), 0);
  }
}

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

bool istagtemporary(const std::string& name, const std::string& temporary) {
  const std::string head = "." + name + ".clipscope-";
  const std::string tail = extensionof(name);
  return temporary.size() == head.size() + 6 + tail.size() && temporary.compare(0, head.size(), head) == 0 &&
         temporary.compare(temporary.size() - tail.size(), tail.size(), tail) == 0;
}

std::string safetagwrite(const std::string& path, const std::map<std::string, std::string>& values) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved)
    return systemerror("cannot find the file");
  const std::string real = resolved;
  std::free(resolved);
  const std::size_t slash = real.rfind('/');
  const std::string folder = slash == 0 ? "/" : real.substr(0, slash);
  const std::string last = real.substr(slash + 1);

  const TFd original(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {}, dirst {};
  if (original.fd < 0 || ::fstat(original.fd, &st) != 0)
    return systemerror("cannot open the file");
  if (!S_ISREG(st.st_mode))
    return "not a regular file";
  // A file nobody may write is read-only for us too, even when we could
  // (the administrator's account passes every permission check).
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return "the file is read-only";
  if (::access(real.c_str(), W_OK) != 0)
    return errno == EACCES || errno == EROFS ? "the file is read-only" : systemerror("cannot write the file");
  if (::access(folder.c_str(), W_OK) != 0 || ::stat(folder.c_str(), &dirst) != 0)
    return "its folder is read-only: the file cannot be replaced safely";
  // Another program holding the file (a tagger, a player's library) is
  // waited for by nobody: the row says so and the next run tries again.
  if (::flock(original.fd, LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? "the file is locked by another program" : systemerror("cannot lock the file");
  // A new file in its place would part it from its other names: they
  // would keep the old tags, and the disk would hold both.
  if (st.st_nlink > 1)
    return "the file has " + std::to_string(st.st_nlink) +
           " hard links, which a new file in its place would part; not written";
  if (st.st_uid != ::geteuid() && ::geteuid() != 0)
    return "the file belongs to another user, whom the new file could not keep as its owner";

  const TAudioDigest before = audiodigest(real, true);
  if (!before.error.empty())
    return "the audio cannot be checked: " + before.error;
  removestaletemporaries(folder, last);

  TTemporary temporary;
  std::string name = folder + "/." + last + ".clipscope-XXXXXX" + extensionof(last);
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  const TFd copy(::mkstemps(templ.data(), static_cast<int>(extensionof(last).size())));
  if (copy.fd < 0)
    return systemerror("cannot make a copy in the folder");
  temporary.name = templ.data();
  if (std::string why = copyfile(original.fd, copy.fd); !why.empty())
    return why;
  if (std::string why = settags(temporary.name, values); !why.empty())
    return why;
  const TAudioDigest after = audiodigest(temporary.name, true);
  if (after.digest != before.digest)
    return "writing the tags would have changed the audio" + (after.error.empty() ? "" : ": " + after.error) +
           "; the file was left as it was";
  if (std::string why = checktags(temporary.name, values); !why.empty())
    return why;
  if (::fchown(copy.fd, st.st_uid, st.st_gid) != 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    return systemerror("cannot keep the file's owner");
  copyattributes(original.fd, copy.fd);
  if (::fchmod(copy.fd, st.st_mode & 07777) != 0)
    return systemerror("cannot keep the file's mode");
  if (::fsync(copy.fd) != 0)
    return systemerror("cannot flush the copy to the disk");
  // Nobody changed the original meanwhile (the lock keeps out only those
  // who take it).
  struct stat now {};
  if (::stat(real.c_str(), &now) != 0 || !samefile(now, st))
    return "the file changed while its tags were written; it was left as it is";
  if (::rename(temporary.name.c_str(), real.c_str()) != 0)
    return systemerror("cannot replace the file");
  temporary.keep = true;
  const TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const struct timespec times[2] = {dirst.st_atim, dirst.st_mtim};
  ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
  if (dir.fd >= 0)
    ::fsync(dir.fd);
  return std::string();
}
