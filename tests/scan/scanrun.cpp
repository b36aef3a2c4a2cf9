#include "scanrun.h"

namespace testsupport {

std::string scanprogram() { return std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-scan"; }

ScanRun scan(const std::string& arguments) { return runcommand(scanprogram() + " " + arguments + " </dev/null"); }

pid_t startscan(const std::vector<std::string>& arguments, const std::string& outfile, const std::string& errfile) {
  return startprogram(scanprogram(), arguments, "/dev/null", outfile, errfile);
}

} // namespace testsupport
