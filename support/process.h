#pragma once
// Programs run from a test, a benchmark or a tool: through the shell with
// their output caught, or started directly with their streams in files.
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; -1 when ended by a signal
};

// A shell command, its standard output and standard error caught.
ProcessResult runcommand(const std::string& command);

// A text as one shell word, whatever it holds.
std::string shellquote(const std::string& text);

// `program` with `arguments`, started without a shell. Each stream goes to
// the file named for it (standard output and error created or emptied), or
// stays the caller's when the name is empty. The process id, or -1.
pid_t startprogram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& infile, const std::string& outfile, const std::string& errfile);
// Waits for it: its exit status, or -1 when a signal ended it. `usage`, when
// given, receives what the process used (peak memory, times).
int waitprogram(pid_t pid, struct rusage* usage = nullptr);

// The lines of a text without their line ends; an unfinished last line is left out.
std::vector<std::string> lines(const std::string& text);

} // namespace testsupport
