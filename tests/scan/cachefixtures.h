// Files and helpers the cache tests share.
#pragma once

#include "support/wavbuilder.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

namespace cachetests {

using Frames = std::vector<std::pair<int16_t, int16_t>>;

// A triangle wave cut flat at a level of its own: clipped, each seed with
// other figures. At each of `overs` (frames) two samples at full scale in
// the left channel: a true-peak over there.
inline std::string music(int frames, int seed, const std::vector<int>& overs = {}) {
  Frames f;
  const int period = 40 + 6 * seed;
  const int level = 20000 + 300 * seed;
  for (int i = 0; i < frames; ++i) {
    const int phase = i % period;
    const int v = -30000 + 60000 * std::min(phase, period - phase) * 2 / period;
    const int16_t s = static_cast<int16_t>(std::clamp(v, -level, level));
    f.push_back({s, static_cast<int16_t>(-s / 2)});
  }
  for (int at : overs)
    f[at].first = f[at + 1].first = 32767;
  return testsupport::cdWavFrames(f);
}

// ---- The database, looked at from outside ----------------------------------

class Db {
public:
  explicit Db(const std::string& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  ~Db() { sqlite3_close(db_); }
  // The first column of the first row as text; "" when there is none.
  std::string text(const std::string& sql, const std::string& bound = std::string()) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      return std::string("error: ") + sqlite3_errmsg(db_);
    if (!bound.empty())
      sqlite3_bind_text(s, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_blob(s, 0))
      out.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                 static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
    return out;
  }
  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* get() { return db_; }

private:
  sqlite3* db_ = nullptr;
};

inline std::string integrity(const std::string& file) { return Db(file).text("PRAGMA integrity_check"); }
inline int storedcount(const std::string& file) { return std::atoi(Db(file).text("SELECT count(*) FROM results").c_str()); }

// The database and the files SQLite keeps beside it.
inline void removecache(const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(file + suffix);
}

} // namespace cachetests
