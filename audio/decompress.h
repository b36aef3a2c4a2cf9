#pragma once
// .flac and .ape input: the outside program ffmpeg turns such a file into a
// temporary WAV file, its output shown line by line on a console.
#include "audio/tempwav.h"

#include <functional>
#include <memory>
#include <string>

class QProcess;
class TConsolePort;

// True for the extensions ".flac" and ".ape" in any letter case; the
// extension is the text from the last "." of the name's last component.
bool iscompressedaudio(const std::string& name);

// The full name of the first file `program` that can be run in the folders
// of `path` (separated by ":"), in order; empty when there is none. Empty
// entries are skipped: the current folder is searched only when named.
std::string searchpath(const std::string& program, const char* path);
// searchpath("ffmpeg", $PATH).
std::string findffmpeg();

// How a child process ended.
struct TRunResult {
  bool started = false;
  bool breakpressed = false;  // stopped with Break
  bool normalexit = false;    // ended by itself rather than by a signal
  int exitcode = -1;
  std::string lastline;       // the last whole line it wrote
  std::string error;          // why it could not be started
  bool succeeded() const { return started && !breakpressed && normalexit && exitcode == 0; }
};

// Runs the prepared child (program and arguments set) at idle priority, its
// standard error joined to its standard output, and posts that output line
// by line to the console, after a clear and `caption`. Its standard input is
// a pipe nobody writes to. The console's events are handled at least every
// 100 ms, so Break works even while the child is silent; Break terminates
// the child (killed if it has not ended within a second). Returns when the
// child has ended and its output is drained; an unfinished last line is
// dropped.
TRunResult runprocess(QProcess& process, const std::string& caption, TConsolePort& console);

struct TDecompressResult {
  bool ok = false;    // `output` holds the whole decoded file
  std::string error;  // otherwise why not; `output` then does not exist
};

// Decodes `source` (.flac or .ape) into `output` with ffmpeg, showing its
// output on `console`. Both names are passed as absolute paths, so that a
// name like "concat:a.flac" is the file and not an ffmpeg protocol.
// `output` must not exist (ffmpeg would wait forever at its overwrite
// prompt); the caller makes it a fresh name in a private folder. Frame
// checksums are checked and the first error stops ffmpeg. After a
// Break, a signal or a non-zero exit code the partial output is deleted:
// it would otherwise pass for the whole recording.
TDecompressResult decompressaudio(const std::string& source, const std::string& output,
                                  TConsolePort& console);

// A decoded file in a private folder of its own, removed with the object.
struct TDecompressedFile {
  std::unique_ptr<TPrivateTempDir> folder;
  std::string wavname;  // empty when the decoding failed
  std::string error;    // then why, e.g. ffmpeg's last line
};

// The same decoding without a window, for the scanner: the private folder is
// made in `parent` (the temporary directory when empty). `stoprequested`,
// when given, is asked at least every 100 ms and plays the Break button.
TDecompressedFile decompresstotemp(const std::string& source, const std::string& parent = std::string(),
                                   const std::function<bool()>& stoprequested = {});
