#include "support/process.h"

#include "support/tempdir.h"

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace testsupport {

ProcessResult runcommand(const std::string& command) {
  TempDir dir;
  const std::string errfile = dir.file("stderr");
  ProcessResult r;
  // Braces, so that a command with its own redirections and pipes keeps them.
  std::FILE* p = popen(("{ " + command + "\n} 2>" + shellquote(errfile)).c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = readFile(errfile);
  return r;
}

std::string shellquote(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

pid_t startprogram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& infile, const std::string& outfile, const std::string& errfile) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!infile.empty())
    posix_spawn_file_actions_addopen(&actions, 0, infile.c_str(), O_RDONLY, 0);
  if (!outfile.empty())
    posix_spawn_file_actions_addopen(&actions, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!errfile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitprogram(pid_t pid, struct rusage* usage) {
  int status = 0;
  struct rusage ignored {};
  if (::wait4(pid, &status, 0, usage ? usage : &ignored) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

} // namespace testsupport
