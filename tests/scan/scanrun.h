#pragma once
// clipscope-scan run as a user runs it, for the scanner's tests: through the
// shell with its output caught, or in the background to be killed.
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct ScanRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; -1 when ended by a signal
};

// The scanner built with the tests.
std::string scanprogram();

// A shell command, its standard output and standard error caught.
ScanRun runcommand(const std::string& command);
// The scanner with `arguments` (shell words), standard input empty.
ScanRun scan(const std::string& arguments);

// A name as one shell word, whatever it holds.
std::string q(const std::string& name);

// The scanner started in the background with standard output into
// `outfile` and standard error into `errfile`; the process id, or -1.
pid_t startscan(const std::vector<std::string>& arguments, const std::string& outfile, const std::string& errfile);
// Waits for it: its exit status, or -1 when a signal ended it.
int waitscan(pid_t pid);

// The lines of a text without their line ends.
std::vector<std::string> lines(const std::string& text);

} // namespace testsupport
