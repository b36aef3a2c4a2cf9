#pragma once
// The scanner's command line, declared once: every option with its names,
// its help and what it does. The parser, the option list of --help, the
// cache's key (the options that change a result) and, through
// TScanOptions, the output's columns all come from this one table.
#include "scanfile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class TFormat { table, json, csv };

struct TCommandLine {
  TFormat format = TFormat::table;
  bool formatgiven = false;
  bool recursive = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  int jobs = 0;  // 0: one per processor
  TScanOptions analysis;
  std::vector<std::string> paths;
  // The list files, in the order given: the name and its separator.
  std::vector<std::pair<std::string, char>> lists;
  std::string cache;  // empty: no cache
  std::string html;   // empty: no report
  std::string spectrogramdir;  // empty: no pictures
  bool prune = false;
  bool albums = false;  // a row per album after its last track
  bool writetags = false;    // write the figures into the files' tags
  bool dryrun = false;       // with writetags: only say what would change
  bool tagverdicts = false;  // with writetags: the verdict, origin and limiting too
  bool followlinks = false;  // descend into links to folders
  bool lossy = false;        // folders give their lossy files too
  // --fail-on: the kinds of problem file (failon.h) that make the status 1;
  // 0 when not given (clipped and suspect).
  unsigned failon = 0;
  std::string error;  // set when the command line is wrong
};

struct TScanOption {
  std::string_view names;  // as --help lists them: "-j N, --jobs N"
  std::string_view name;   // the long name: "--jobs"
  char shortname = 0;      // 'j' for -j; 0: none
  bool takesvalue = false;
  std::string_view help;   // one paragraph; --help wraps it
  // An option that changes a result is in the cache's key under `keyname`,
  // and sets one member of TScanOptions: a flag, or a number.
  std::string_view keyname;
  bool TScanOptions::*flag = nullptr;
  int32_t TScanOptions::*number = nullptr;
  // Applies the option with its value; "" or what is wrong. Null for a key
  // flag, which is set.
  std::string (*apply)(TCommandLine& cl, const std::string& value) = nullptr;
};

// Every option, in the order --help lists them.
const std::vector<TScanOption>& scanoptions();

// The command line's meaning; `error` says what is wrong with it. Short
// options combine as in GNU tools (-rq, -rqj4, -rqj 4); a long option's
// value follows it or an "=" (--jobs 2, --jobs=2); "--" ends the options.
TCommandLine parsecommandline(int argc, const char* const* argv);

// The value of --area-size, evaluated once, before any worker starts (the
// evaluator and its dialogs are not for several threads at once). An empty
// text, an expression that cannot be read or evaluated, a negative size or
// a value that is no 32-bit integer is an error, said in plain words;
// otherwise the integer is texttoint's. Gives the error, or "".
std::string readareasize(const std::string& text, int32_t& areasize);
