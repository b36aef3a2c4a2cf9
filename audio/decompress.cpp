#include "audio/decompress.h"

#include "audio/outputlines.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int pollms = 100;          // longest time the console goes without events
constexpr int terminategracems = 1000;

std::string lowercase(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

QString qname(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

std::string absolutename(const std::string& name) {
  std::error_code ec;
  const fs::path p = fs::absolute(name, ec);
  return ec ? name : p.string();
}

bool existsorlink(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

void setidlepriority(QProcess& process) {
  // Runs in the child between fork and exec. SCHED_IDLE needs no privilege;
  // where it is refused the lowest nice level is the next best thing.
  process.setChildProcessModifier([] {
    sched_param param{};
    param.sched_priority = 0;
    if (::sched_setscheduler(0, SCHED_IDLE, &param) != 0) {
      const int ignored = ::nice(19);
      (void)ignored;
    }
  });
}

void stopchild(QProcess& process) {
  process.terminate();
  if (!process.waitForFinished(terminategracems)) {
    process.kill();
    process.waitForFinished(-1);
  }
}

// The scanner's console: nothing is shown; Break is the scanner's stop
// request (a signal), when it has one.
class TSilentConsole : public TConsolePort {
public:
  explicit TSilentConsole(const std::function<bool()>& stoprequested) : stoprequested_(stoprequested) {}
  void postclear() override {}
  void postaddline(const std::string&) override {}
  void postcaption(const std::string&) override {}
  bool breakpressed() const override { return stoprequested_ && stoprequested_(); }
  void clearbreak() override {}
  void processevents() override {}
  void showmessage(const std::string&) override {}

private:
  const std::function<bool()>& stoprequested_;
};

} // namespace

bool iscompressedaudio(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return false;
  const std::string ext = lowercase(name.substr(dot));
  return ext == ".flac" || ext == ".ape";
}

std::string searchpath(const std::string& program, const char* path) {
  if (!path)
    return std::string();
  const std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty())
      continue;
    if (dir.back() != '/')
      dir += '/';
    const std::string candidate = dir + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

std::string findffmpeg() { return searchpath("ffmpeg", std::getenv("PATH")); }

TRunResult runprocess(QProcess& process, const std::string& caption, TConsolePort& console) {
  TRunResult result;
  TOutputLines lines;
  console.postclear();
  console.postcaption(caption);
  console.clearbreak();

  process.setProcessChannelMode(QProcess::MergedChannels);
  setidlepriority(process);
  // ReadWrite leaves the child's standard input an open pipe that is never
  // written to.
  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    result.error = process.errorString().toStdString();
    console.showmessage(result.error);
    return result;
  }
  result.started = true;

  while (process.state() == QProcess::Running) {
    console.processevents();
    // Waits for output, the child's end, or the poll interval, whichever
    // comes first: a silent child must not keep Break from being seen.
    if (process.bytesAvailable() == 0)
      process.waitForReadyRead(pollms);
    const qint64 n = process.read(lines.freespace(), lines.freecount());
    if (console.breakpressed() && !result.breakpressed) {
      stopchild(process);
      result.breakpressed = true;
    }
    if (n > 0)
      lines.take(static_cast<int32_t>(n), console);
  }
  // What the child wrote before it ended is still to be shown.
  for (;;) {
    const qint64 n = process.read(lines.freespace(), lines.freecount());
    if (n <= 0)
      break;
    lines.take(static_cast<int32_t>(n), console);
  }
  lines.dropunfinished();

  result.lastline = lines.last();
  result.normalexit = process.exitStatus() == QProcess::NormalExit;
  result.exitcode = process.exitCode();
  return result;
}

TDecompressResult decompressaudio(const std::string& source, const std::string& output,
                                  TConsolePort& console) {
  TDecompressResult result;
  console.postaddline("Decompress soundfile");
  console.processevents();
  if (!iscompressedaudio(source)) {
    result.error = "Not a .flac or .ape file";
    return result;
  }
  const std::string ffmpeg = findffmpeg();
  if (ffmpeg.empty()) {
    result.error = "Cant find ffmpeg program, install it.";
    console.showmessage(result.error);
    return result;
  }
  const std::string wavname = absolutename(output);
  if (existsorlink(wavname)) {
    result.error = "The temporary file \"" + wavname + "\" exists already";
    console.showmessage(result.error);
    return result;
  }

  QProcess process;
  process.setProgram(qname(ffmpeg));
  // Without -xerror ffmpeg takes a read error in the source for its end and
  // exits with 0, leaving a shorter recording that would pass for the whole
  // one. It is a global option, so its place after the output is no matter.
  // Nor does it check a frame's checksum unless told: a damaged frame would
  // decode to wrong samples without a word. Input options stand before -i.
  process.setArguments({QStringLiteral("-err_detect"), QStringLiteral("crccheck+explode"), QStringLiteral("-i"),
                        qname(absolutename(source)), qname(wavname), QStringLiteral("-xerror")});
  const TRunResult run = runprocess(process, "Decompress audiofile " + source, console);

  if (run.succeeded() && existsorlink(wavname)) {
    result.ok = true;
    return result;
  }
  if (!run.started)
    result.error = "ffmpeg could not be started: " + run.error;
  else if (run.breakpressed)
    result.error = "Decompression stopped";
  else if (!run.normalexit)
    result.error = "ffmpeg ended abnormally";
  else if (run.exitcode != 0)
    result.error = "ffmpeg failed with exit code " + std::to_string(run.exitcode);
  else
    result.error = "ffmpeg wrote no WAV file";
  if (!run.lastline.empty() && run.started && !run.breakpressed)
    result.error += ": " + run.lastline;
  // Only the name we made is removed: it is ours, in our private folder.
  std::error_code ec;
  fs::remove(wavname, ec);
  return result;
}

TDecompressedFile decompresstotemp(const std::string& source, const std::string& parent,
                                   const std::function<bool()>& stoprequested) {
  TDecompressedFile file;
  file.folder = std::make_unique<TPrivateTempDir>();
  try {
    file.folder->create(parent);
    const std::string wavname = file.folder->newwavname();
    TSilentConsole console(stoprequested);
    const TDecompressResult r = decompressaudio(source, wavname, console);
    if (r.ok)
      file.wavname = wavname;
    else
      file.error = r.error;
  } catch (const std::exception& e) {
    file.error = e.what();
  }
  return file;
}
