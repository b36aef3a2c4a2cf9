#pragma once
// The temporary WAV a decompression writes into. It lives in a private
// folder (mode 0700) made for this run, so no other user can plant a file or
// a symlink under its name and nothing outside the folder is ever deleted.
#include <string>

// The temporary directory: $TEMP, else $TMP, else $TMPDIR, else "/tmp/",
// always ending in "/".
std::string temporarydirectory();

class TPrivateTempDir {
public:
  TPrivateTempDir() = default;
  ~TPrivateTempDir();
  TPrivateTempDir(const TPrivateTempDir&) = delete;
  TPrivateTempDir& operator=(const TPrivateTempDir&) = delete;

  // Makes a fresh folder "clipscope-XXXXXX" in `parent` (the temporary
  // directory when empty). Throws EFileError when that is impossible.
  void create(const std::string& parent = std::string());
  bool exists() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // The first free name "cdwav" + five digits + ".wav" in the folder.
  std::string newwavname() const;

  // Deletes the files this program put in the folder and the folder itself.
  // Only names of our own form are touched; anything else keeps the folder.
  void remove();

private:
  std::string path_;
};
