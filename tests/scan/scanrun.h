#pragma once
// clipscope-scan run as a user runs it, for the scanner's tests: through the
// shell with its output caught, or in the background to be killed.
#include "support/process.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

using ScanRun = ProcessResult;

// The scanner built with the tests.
std::string scanprogram();

// The scanner with `arguments` (shell words), standard input empty.
ScanRun scan(const std::string& arguments);

// A name as one shell word, whatever it holds.
inline std::string q(const std::string& name) { return shellquote(name); }

// The scanner started in the background with standard output into
// `outfile` and standard error into `errfile`; the process id, or -1.
pid_t startscan(const std::vector<std::string>& arguments, const std::string& outfile, const std::string& errfile);
// Waits for it: its exit status, or -1 when a signal ended it.
inline int waitscan(pid_t pid) { return waitprogram(pid); }

} // namespace testsupport
