#include "scancache.h"

#include "outputtarget.h"
#include "resultcodec.h"
#include "scanoptions.h"

#include "base/version.h"

#include "audio/decodedaudio.h"
#include "audio/readfile.h"


#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// ---- Keys -------------------------------------------------------------------

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// ---- SQLite -----------------------------------------------------------------

const char* const createschema =
    "CREATE TABLE results ("
    " path BLOB NOT NULL,"       // see TScanCacheKey: the bytes of the name, whatever they are
    " options TEXT NOT NULL,"    // scanoptionskey
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " device INTEGER NOT NULL,"  // the bits of the unsigned numbers
    " inode INTEGER NOT NULL,"
    " result BLOB NOT NULL,"     // encodescanresult
    " identity TEXT,"            // the audio's, when known: what keeps its entry in `audio`
    " UNIQUE (path, options));"
    "CREATE TABLE audio ("
    " identity TEXT NOT NULL,"  // audioidentity: "flac:" and its MD5, "stream:" and the packets' digest
    " options TEXT NOT NULL,"
    " result BLOB NOT NULL,"
    " UNIQUE (identity, options))";
// Layout 1 had only the results by file.
const char* const upgradeschema =
    "ALTER TABLE results ADD COLUMN identity TEXT;"
    "CREATE TABLE audio (identity TEXT NOT NULL, options TEXT NOT NULL, result BLOB NOT NULL,"
    " UNIQUE (identity, options))";

// Closes a statement whatever way the scope is left.
struct TStatement {
  TStatement(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
  ~TStatement() { sqlite3_finalize(stmt); }
  sqlite3_stmt* stmt = nullptr;
  int rc;
};

// The database as found: what it says it is.
struct TIdentity {
  int rc = SQLITE_OK;  // of the first failing query
  int32_t applicationid = 0;
  int32_t userversion = 0;
  int64_t objects = 0;  // tables, indexes, views ...
  bool empty() const { return applicationid == 0 && userversion == 0 && objects == 0; }
};

// Only reads, and in one statement, so in one read transaction: another
// scanner setting up the same new file is seen either before or after, never
// halfway. Nothing may be written before the file is known to be ours.
TIdentity identify(sqlite3* db) {
  TIdentity id;
  TStatement s(db, "SELECT (SELECT application_id FROM pragma_application_id),"
                   " (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)");
  id.rc = s.rc == SQLITE_OK ? sqlite3_step(s.stmt) : s.rc;
  if (id.rc != SQLITE_ROW)
    return id;
  id.rc = SQLITE_OK;
  id.applicationid = sqlite3_column_int(s.stmt, 0);
  id.userversion = sqlite3_column_int(s.stmt, 1);
  id.objects = sqlite3_column_int64(s.stmt, 2);
  return id;
}

} // namespace

// ---- Keys -------------------------------------------------------------------

std::optional<TScanCacheKey> scancachekey(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty())
    return std::nullopt;
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  // A library comes folder by folder: a folder is resolved once for the run
  // of names in it, not once a name. Were it re-pointed meanwhile, the key
  // would name the old place; its device and inode are still this file's,
  // so that can cost a miss, never give another file's result.
  thread_local std::string lastfolder, lastreal;
  if (lastreal.empty() || folder != lastfolder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
      return std::nullopt;
    lastreal = real;
    std::free(real);
    lastfolder = folder;
  }
  TScanCacheKey key;
  key.path = lastreal;
  key.path += (key.path == "/" ? "" : "/") + last;
  key.size = static_cast<int64_t>(st.st_size);
  key.mtimens = nanoseconds(st.st_mtim);
  key.ctimens = nanoseconds(st.st_ctim);
  key.device = static_cast<uint64_t>(st.st_dev);
  key.inode = static_cast<uint64_t>(st.st_ino);
  return key;
}


// ---- The database -----------------------------------------------------------

TScanCache::TScanCache(const std::string& file) : name_(file) {
  const std::string where = "cache \"" + file + "\": ";
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw TScanCacheError(where + "not a regular file; it was left as it is");
  // Opened where a chain of links ends, so that SQLite's journal lies
  // beside the real file; its folder is made when it is missing under the
  // user's cache home, and must be writable for the journal.
  std::string real;
  try {
    const std::string folder = folderof(file);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
      if (const std::string why = preparecachefolder(folder); !why.empty())
        throw EOutputTarget(why);
    }
    real = resolveoutput(file);
    if (const std::string why = preparecachefolder(folderof(real)); !why.empty())
      throw EOutputTarget(why);
  } catch (const EOutputTarget& e) {
    throw TScanCacheError(where + e.what());
  }
  // Created when missing; an existing file is only read until it is known
  // to be a cache of this layout.
  const int rc = sqlite3_open_v2(real.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw TScanCacheError(where + "cannot be opened: " + why);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Another scanner's write takes milliseconds; a long wait means a stuck one.
  sqlite3_busy_timeout(db_, 60000);
  try {
    auto check = [&](const TIdentity& id) {
      if (id.rc != SQLITE_OK) {
        if ((id.rc & 0xFF) == SQLITE_NOTADB || (id.rc & 0xFF) == SQLITE_CORRUPT)
          throw TScanCacheError(where + "damaged or not a database (" + sqlite3_errstr(id.rc) +
                                "); it was left as it is: name another file, or scan with --no-cache");
        throw TScanCacheError(where + "cannot be read: " + sqlite3_errmsg(db_));
      }
      if (id.empty())
        return;
      if (id.applicationid != applicationid)
        throw TScanCacheError(where + "an SQLite database, but not a clipscope-scan cache; it was left as it is");
      if (id.userversion > schemaversion)
        throw TScanCacheError(where + "written by a newer clipscope-scan (cache layout " +
                              std::to_string(id.userversion) + ", this program knows " +
                              std::to_string(schemaversion) + "); it was left as it is: name another file");
      if (id.userversion != schemaversion && id.userversion != 1)
        throw TScanCacheError(where + "a clipscope-scan cache of an unknown layout (" +
                              std::to_string(id.userversion) + "); it was left as it is: name another file");
    };
    check(identify(db_));

    // WAL: readers and the writer of other scanners do not block each
    // other, and a killed writer's transaction is simply not there. The
    // switch needs the file to itself for a moment: another scanner
    // starting at once may hold it.
    for (int attempt = 0;; ++attempt) {
      TStatement mode(db_, "PRAGMA journal_mode=WAL");
      const int qrc = mode.rc == SQLITE_OK ? sqlite3_step(mode.stmt) : mode.rc;
      if (qrc == SQLITE_ROW || qrc == SQLITE_DONE)
        break;
      if (((qrc & 0xFF) != SQLITE_BUSY && (qrc & 0xFF) != SQLITE_LOCKED) || attempt >= 600)
        throw TScanCacheError(where + "cannot be switched to WAL mode: " + sqlite3_errmsg(db_));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Survives a killed program; only a power failure can take back the
    // last results, never the database's consistency.
    exec("PRAGMA synchronous=NORMAL");

    upgradelayout();
    if (identify(db_).empty()) {
      // Another scanner may be setting up the same new file right now.
      exec("BEGIN IMMEDIATE");
      try {
        const TIdentity id = identify(db_);
        check(id);
        if (id.empty()) {
          exec(createschema);
          exec(("PRAGMA application_id=" + std::to_string(applicationid)).c_str());
          exec(("PRAGMA user_version=" + std::to_string(schemaversion)).c_str());
        }
        exec("COMMIT");
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
    preparestatements();
  } catch (...) {
    close();
    throw;
  }
}

TScanCache::~TScanCache() { close(); }

void TScanCache::close() {
  for (sqlite3_stmt** s : {&lookup_, &store_, &lookupaudio_, &storeaudio_, &knowspath_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

void TScanCache::upgradelayout() {
  if (identify(db_).userversion != 1)
    return;
  // Another scanner may be taking up the same file right now.
  exec("BEGIN IMMEDIATE");
  try {
    if (identify(db_).userversion == 1) {
      exec(upgradeschema);
      exec(("PRAGMA user_version=" + std::to_string(schemaversion)).c_str());
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void TScanCache::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw TScanCacheError("cache \"" + name_ + "\": " + why);
  }
}

void TScanCache::preparestatements() {
  auto prepare = [&](const char* sql, sqlite3_stmt*& stmt) {
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
      throw TScanCacheError("cache \"" + name_ + "\": " + sqlite3_errmsg(db_));
  };
  prepare("SELECT result FROM results WHERE path = ?1 AND options = ?2 AND size = ?3 AND mtime_ns = ?4"
          " AND device = ?5 AND inode = ?6",
          lookup_);
  prepare("INSERT OR REPLACE INTO results (path, options, size, mtime_ns, device, inode, result, identity)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          store_);
  prepare("SELECT result FROM audio WHERE identity = ?1 AND options = ?2", lookupaudio_);
  prepare("INSERT OR REPLACE INTO audio (identity, options, result) VALUES (?1, ?2, ?3)", storeaudio_);
  prepare("SELECT 1 FROM results WHERE path = ?1 AND options = ?2 LIMIT 1", knowspath_);
}

namespace {

void bindkey(sqlite3_stmt* stmt, const TScanCacheKey& key, const std::string& optionskey) {
  sqlite3_bind_blob64(stmt, 1, key.path.data(), key.path.size(), SQLITE_TRANSIENT);
  sqlite3_bind_text64(stmt, 2, optionskey.data(), optionskey.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_int64(stmt, 3, key.size);
  sqlite3_bind_int64(stmt, 4, key.mtimens);
  sqlite3_bind_int64(stmt, 5, static_cast<sqlite3_int64>(key.device));
  sqlite3_bind_int64(stmt, 6, static_cast<sqlite3_int64>(key.inode));
}

} // namespace

void TScanCache::fail(const std::string& what) {
  if (failures_++ == 0)
    firstfailure_ = what + ": " + sqlite3_errmsg(db_);
}

std::optional<TScanResult> TScanCache::lookup(const TScanCacheKey& key, const std::string& optionskey) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return lookuplocked(key, optionskey);
}

std::vector<std::optional<TScanResult>> TScanCache::lookup(const std::vector<TScanCacheKey>& keys,
                                                           const std::string& optionskey) {
  std::vector<std::optional<TScanResult>> found;
  found.reserve(keys.size());
  const std::lock_guard<std::mutex> lock(mutex_);
  // One snapshot for the lot instead of one each: the shared-memory locks
  // and the header check are taken once. Without the transaction (another
  // scanner's recovery, say) each lookup takes its own, as alone.
  const bool together = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const TScanCacheKey& key : keys)
    found.push_back(lookuplocked(key, optionskey));
  if (together && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return found;
}

std::optional<TScanResult> TScanCache::lookuplocked(const TScanCacheKey& key, const std::string& optionskey) {
  bindkey(lookup_, key, optionskey);
  std::optional<TScanResult> found;
  const int rc = sqlite3_step(lookup_);
  if (rc == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(lookup_, 0);
    const int bytes = sqlite3_column_bytes(lookup_, 0);
    // A stored result that does not read back is a miss: analysed and
    // stored anew.
    if (blob && bytes > 0)
      found = decodescanresult(std::string(static_cast<const char*>(blob), static_cast<std::size_t>(bytes)));
  } else if (rc != SQLITE_DONE) {
    fail("cannot look up");
  }
  sqlite3_reset(lookup_);
  sqlite3_clear_bindings(lookup_);
  return found;
}

void TScanCache::store(const TScanCacheKey& key, const std::string& optionskey, const TScanResult& result,
                       const std::string& identity) {
  if (!result.ok)
    return;
  const std::string bytes = encodescanresult(result);
  const std::lock_guard<std::mutex> lock(mutex_);
  bindkey(store_, key, optionskey);
  sqlite3_bind_blob64(store_, 7, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (!identity.empty())
    sqlite3_bind_text64(store_, 8, identity.data(), identity.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // On its own, committed at once: a kill loses at most the result being
  // written.
  if (sqlite3_step(store_) != SQLITE_DONE)
    fail("cannot store a result");
  sqlite3_reset(store_);
  sqlite3_clear_bindings(store_);
}

std::optional<TScanResult> TScanCache::lookupaudio(const std::string& identity, const std::string& optionskey) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_bind_text64(lookupaudio_, 1, identity.data(), identity.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_text64(lookupaudio_, 2, optionskey.data(), optionskey.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  std::optional<TScanResult> found;
  const int rc = sqlite3_step(lookupaudio_);
  if (rc == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(lookupaudio_, 0);
    const int bytes = sqlite3_column_bytes(lookupaudio_, 0);
    if (blob && bytes > 0)
      found = decodescanresult(std::string(static_cast<const char*>(blob), static_cast<std::size_t>(bytes)));
  } else if (rc != SQLITE_DONE) {
    fail("cannot look up");
  }
  sqlite3_reset(lookupaudio_);
  sqlite3_clear_bindings(lookupaudio_);
  return found;
}

void TScanCache::storeaudio(const std::string& identity, const std::string& optionskey, const TScanResult& result) {
  if (!result.ok || identity.empty())
    return;
  const std::string bytes = encodescanresult(result);
  const std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_bind_text64(storeaudio_, 1, identity.data(), identity.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_text64(storeaudio_, 2, optionskey.data(), optionskey.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_blob64(storeaudio_, 3, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (sqlite3_step(storeaudio_) != SQLITE_DONE)
    fail("cannot store a result");
  sqlite3_reset(storeaudio_);
  sqlite3_clear_bindings(storeaudio_);
}

bool TScanCache::knowspath(const std::string& path, const std::string& optionskey) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_bind_blob64(knowspath_, 1, path.data(), path.size(), SQLITE_TRANSIENT);
  sqlite3_bind_text64(knowspath_, 2, optionskey.data(), optionskey.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  const bool known = sqlite3_step(knowspath_) == SQLITE_ROW;
  sqlite3_reset(knowspath_);
  sqlite3_clear_bindings(knowspath_);
  return known;
}

int64_t TScanCache::prune() {
  const std::lock_guard<std::mutex> lock(mutex_);
  TStatement select(db_, "SELECT rowid, path, size, mtime_ns, device, inode FROM results WHERE rowid > ?1"
                         " ORDER BY rowid LIMIT 500");
  TStatement remove(db_, "DELETE FROM results WHERE rowid = ?1");
  if (select.rc != SQLITE_OK || remove.rc != SQLITE_OK)
    throw TScanCacheError("cache \"" + name_ + "\": " + sqlite3_errmsg(db_));
  int64_t removed = 0;
  sqlite3_int64 after = 0;
  for (;;) {
    // A batch of entries looked at, then the gone ones removed in one
    // transaction; nothing is held while the files are looked at.
    std::vector<sqlite3_int64> gone;
    std::size_t seen = 0;
    sqlite3_bind_int64(select.stmt, 1, after);
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
      ++seen;
      after = sqlite3_column_int64(select.stmt, 0);
      const char* blob = static_cast<const char*>(sqlite3_column_blob(select.stmt, 1));
      const std::string path(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(select.stmt, 1)));
      struct stat st;
      bool keep;
      if (::stat(path.c_str(), &st) != 0)
        keep = errno != ENOENT && errno != ENOTDIR;  // an unreadable folder says nothing
      else
        keep = S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_size) == sqlite3_column_int64(select.stmt, 2) &&
               nanoseconds(st.st_mtim) == sqlite3_column_int64(select.stmt, 3) &&
               static_cast<sqlite3_int64>(st.st_dev) == sqlite3_column_int64(select.stmt, 4) &&
               static_cast<sqlite3_int64>(st.st_ino) == sqlite3_column_int64(select.stmt, 5);
      if (!keep)
        gone.push_back(after);
    }
    sqlite3_reset(select.stmt);
    if (rc != SQLITE_DONE)
      throw TScanCacheError("cache \"" + name_ + "\": cannot read the entries: " + sqlite3_errmsg(db_));
    if (!gone.empty()) {
      exec("BEGIN IMMEDIATE");
      for (sqlite3_int64 rowid : gone) {
        sqlite3_bind_int64(remove.stmt, 1, rowid);
        const int drc = sqlite3_step(remove.stmt);
        sqlite3_reset(remove.stmt);
        if (drc != SQLITE_DONE) {
          const std::string why = sqlite3_errmsg(db_);
          sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
          throw TScanCacheError("cache \"" + name_ + "\": cannot remove an entry: " + why);
        }
      }
      exec("COMMIT");
      removed += static_cast<int64_t>(gone.size());
    }
    if (seen == 0)
      break;
  }
  // The results by audio that no file's entry names any more: the files
  // are gone, and so is every way to find those results again.
  TStatement orphans(db_, "DELETE FROM audio WHERE NOT EXISTS"
                          " (SELECT 1 FROM results WHERE results.identity = audio.identity)");
  if (orphans.rc != SQLITE_OK || sqlite3_step(orphans.stmt) != SQLITE_DONE)
    throw TScanCacheError("cache \"" + name_ + "\": cannot remove an entry: " + sqlite3_errmsg(db_));
  return removed;
}

int64_t TScanCache::failures() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

std::string TScanCache::firstfailure() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return firstfailure_;
}

// ---- The one way a file is analysed -----------------------------------------

namespace {

bool isflacfile(const std::string& name) {
  try {
    unsigned char head[4] = {};
    const TReadFile file(name);
    return file.readAt(0, head, 4) == 4 && std::memcmp(head, "fLaC", 4) == 0;
  } catch (const EFileError&) {
    return false;
  }
}

} // namespace

TScanResult scanwithcache(const std::string& name, const TScanOptions& options, TProgress& progress,
                        TScanCache* cache) {
  if (!cache) {
    TScanResult result = scanfile(name, options, progress);
    readtagsinto(result, options);
    return result;
  }
  const std::string optionskey = scanoptionskey(options);
  const std::optional<TScanCacheKey> before = scancachekey(name);
  // A picture is drawn from the samples: a file whose picture is wanted is
  // read, and its figures stored all the same.
  if (before && !options.spectrogram) {
    if (std::optional<TScanResult> hit = cache->lookup(*before, optionskey)) {
      hit->file = name;
      readtagsinto(*hit, options);
      return std::move(*hit);
    }
  }
  // Not this version of the file: its audio may still be one analysed
  // before, under new tags. Its identity costs a FLAC file 42 bytes; any
  // other file a read of its audio, worth it only for a file the cache knew.
  std::string identity;
  if (before && (isflacfile(name) || cache->knowspath(before->path, optionskey))) {
    identity = audioidentity(name);
    if (std::optional<TScanResult> hit = identity.empty() ? std::nullopt : cache->lookupaudio(identity, optionskey)) {
      const std::optional<TScanCacheKey> after = scancachekey(name);
      if (after && after->sameversion(*before))
        cache->store(*before, optionskey, *hit, identity);
      hit->file = name;
      readtagsinto(*hit, options);
      return std::move(*hit);
    }
  }
  TScanResult result = scanfile(name, options, progress);
  // The analysis opens the file by name, more than once: only when the file
  // looks the same after it as before was it this version of the file that
  // was read throughout.
  if (before && result.ok && !progress.breakrequested()) {
    const std::optional<TScanCacheKey> after = scancachekey(name);
    if (after && after->sameversion(*before)) {
      if (identity.empty())
        identity = audioidentity(name);
      // Only when the file still is the one analysed: an identity of
      // another version would give its result to the wrong audio.
      const std::optional<TScanCacheKey> still = scancachekey(name);
      if (identity.empty() || !still || !still->sameversion(*before))
        identity.clear();
      cache->storeaudio(identity, optionskey, result);
      cache->store(*before, optionskey, result, identity);
    }
  }
  readtagsinto(result, options);
  return result;
}

std::string scanoptionskey(const TScanOptions& options) {
  // The program's version too: a result stored by another release is
  // analysed again, even when nobody remembered to bump the analysis number.
  std::string key = "analysis=" + std::to_string(scananalysisversion) + " clipscope=" CLIPSCOPE_VERSION;
  for (const TScanOption& o : scanoptions()) {
    if (o.keyname.empty())
      continue;
    key += ' ';
    key += o.keyname;
    key += '=';
    key += o.flag ? (options.*o.flag ? "1" : "0") : std::to_string(options.*o.number);
  }
  return key;
}
