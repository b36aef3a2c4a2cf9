#pragma once
#include <string>

namespace testsupport {

// A private folder under the system's temporary directory, removed with all
// its contents when the object goes out of scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Writes bytes to a file, replacing it. Throws std::runtime_error on failure.
void writeFile(const std::string& name, const std::string& bytes);
std::string readFile(const std::string& name);

} // namespace testsupport
