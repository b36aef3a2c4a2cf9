#pragma once
// Results of earlier scans, kept in an SQLite database so that a file nobody
// touched since is not read again. A result is found again only for the very
// same file (path, size, modification time, device and inode) analysed with
// the same options by the same analysis; anything else is analysed anew.
//
// What is kept is the analysis result itself, every figure bit for bit; a
// hit gives back the TScanResult a fresh analysis gave, and the writers turn
// it into rows exactly as they do a fresh one, in whatever output form.
//
// Safe under company and faults: WAL mode, every result committed on its
// own, a busy timeout, so that several scanners can share one cache and a
// scanner killed at any moment leaves a database SQLite can open again.
#include "scanfile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Raised by TScanCache's constructor: the cache cannot be used at all (not a
// database, a cache of a newer or unknown layout, a file that cannot be
// opened). The file is left as it was.
class TScanCacheError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Which file a result belongs to. `path` is the file's folder made absolute
// with every link resolved, then the name's own last component: two names of
// one folder meet in one entry, while the last component stays as it was
// named (a link there is another entry, whose device and inode are the
// file's).
struct TScanCacheKey {
  std::string path;
  int64_t size = 0;
  int64_t mtimens = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t ctimens = 0;  // not part of the key: shows a change during the analysis
  bool sameversion(const TScanCacheKey& o) const {
    return path == o.path && size == o.size && mtimens == o.mtimens && device == o.device && inode == o.inode &&
           ctimens == o.ctimens;
  }
};

// The key of a regular file as it is now; nothing for anything else (a
// missing file, a folder, a FIFO): those are never cached.
std::optional<TScanCacheKey> scancachekey(const std::string& name);

// The bumped number whenever a result may come out differently for the same
// file and options: a stored result of another analysis is never used.
constexpr int scananalysisversion = 18;

// The options part of the cache's key: the analysis version, the program's
// version, and every option with a key name, as "name=value".
std::string scanoptionskey(const TScanOptions& options);


class TScanCache {
public:
  // Opens the cache at `file`, creating it when it does not exist or is
  // empty. Throws TScanCacheError, leaving the file untouched, when it is
  // not a database, another program's database, or a cache of a newer or
  // unknown layout.
  explicit TScanCache(const std::string& file);
  ~TScanCache();
  TScanCache(const TScanCache&) = delete;
  TScanCache& operator=(const TScanCache&) = delete;

  // The layout this program reads and writes (PRAGMA user_version).
  // 2: results also by the audio's identity (audioidentity), so that a
  // retagged file is found again; a cache of layout 1 gains the table.
  static constexpr int schemaversion = 2;
  // Marks the database as a clipscope-scan cache (PRAGMA application_id).
  static constexpr int32_t applicationid = 0x436c5363;  // "ClSc"

  // The stored result for the file as `key` describes it and these options,
  // with `file` empty; nothing when there is none. Safe from several threads.
  std::optional<TScanResult> lookup(const TScanCacheKey& key, const std::string& optionskey);
  // The same for several files, read in one transaction: a rescan of an
  // unchanged library is mostly this. One answer per key, in their order.
  std::vector<std::optional<TScanResult>> lookup(const std::vector<TScanCacheKey>& keys,
                                                 const std::string& optionskey);
  // Stores an analysed file's result, replacing what the path had under
  // these options. Failures are counted, not thrown: the scan goes on.
  void store(const TScanCacheKey& key, const std::string& optionskey, const TScanResult& result,
             const std::string& identity = std::string());
  // The same by the audio's identity (decodedaudio.h: audioidentity),
  // whatever the file's name, size or time.
  std::optional<TScanResult> lookupaudio(const std::string& identity, const std::string& optionskey);
  void storeaudio(const std::string& identity, const std::string& optionskey, const TScanResult& result);
  // True when some result is stored for the path under these options, of
  // whatever version of the file.
  bool knowspath(const std::string& path, const std::string& optionskey);

  // Removes the entries of files that no longer exist or have changed since
  // they were stored (they could never be found again), and the results by
  // audio no file's entry names any more. Gives how many.
  int64_t prune();

  // How many lookups or stores failed, and the first reason; "" when none.
  int64_t failures() const;
  std::string firstfailure() const;

private:
  void fail(const std::string& what);
  std::optional<TScanResult> lookuplocked(const TScanCacheKey& key, const std::string& optionskey);
  void exec(const char* sql);
  // A cache of layout 1 gains the results by audio.
  void upgradelayout();
  // The statements and the connection, whatever of them was made.
  void close();
  void preparestatements();

  std::string name_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* store_ = nullptr;
  sqlite3_stmt* lookupaudio_ = nullptr;
  sqlite3_stmt* storeaudio_ = nullptr;
  sqlite3_stmt* knowspath_ = nullptr;
  mutable std::mutex mutex_;  // one connection, one statement at a time
  int64_t failures_ = 0;
  std::string firstfailure_;
};

// Analyses one file, through the cache when there is one: a hit is the
// stored result under the name as given; a miss is analysed, and a result
// that is no error, was not cut short by a stop and belongs to a file that
// did not change during the analysis (the same key before and after) is
// stored. The scanner's one way to analyse a file.
TScanResult scanwithcache(const std::string& name, const TScanOptions& options, TProgress& progress,
                        TScanCache* cache);
