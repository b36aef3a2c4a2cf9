#pragma once
// The scanner program run from a benchmark: wall time, peak memory, exit
// status and standard output of one run.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace benchprocess {

struct Run {
  double wall = 0;    // seconds
  long maxrss = -1;   // KiB
  int status = -1;    // exit status, -1 when killed
  std::string output;
};

// `program` with `arguments`, its standard output going through `outfile`.
inline Run runprogram(const char* program, const std::vector<std::string>& arguments, const std::string& outfile) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  Run r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.maxrss = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::FILE* f = std::fopen(outfile.c_str(), "rb");
  char buf[65536];
  std::size_t n;
  while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    r.output.append(buf, n);
  if (f)
    std::fclose(f);
  return r;
}

// One untimed pass, so that every timed run reads from the page cache.
inline void warm(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY);
  std::vector<char> buf(1 << 20);
  while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) {
  }
  if (fd >= 0)
    ::close(fd);
}

} // namespace benchprocess
