#include "audio/decodedaudio.h"

#include "audio/decodermodule.h"
#include "audio/readfile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <stdexcept>
#include <unistd.h>

// Defined only in a program that links the decoder in; null everywhere else.
extern "C" const TDecoderEntry* clipscope_decoderentry() __attribute__((weak));

namespace {

constexpr const char* modulename = "clipscope-decode.so";

struct TLoadedDecoder {
  const TDecoderEntry* entry = nullptr;
  std::string error;  // why there is no entry
};

std::string programfolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return std::string();
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.find_last_of('/'));
}

const TDecoderEntry* entryof(void* module, const std::string& file, std::string& error) {
  using TEntryPoint = const TDecoderEntry* (*)();
  const auto point = reinterpret_cast<TEntryPoint>(::dlsym(module, CLIPSCOPE_DECODER_ENTRY));
  const TDecoderEntry* entry = point ? point() : nullptr;
  if (entry && entry->version == TDecoderEntry::currentversion)
    return entry;
  error = file + " is not this program's decoder (another version)";
  return nullptr;
}

// The module beside the program, else the installed one. Loaded once, by the
// first thread to ask, and never unloaded: sources it made may still live.
TLoadedDecoder loaddecoder() {
  TLoadedDecoder loaded;
  if (clipscope_decoderentry) {
    loaded.entry = clipscope_decoderentry();
    return loaded;
  }
  const std::string folder = programfolder();
  // Without the program's own folder, "" would make the search start at the
  // root of the file system: nothing is loaded then.
  if (folder.empty()) {
    loaded.error = "the program's own folder is not known (/proc/self/exe)";
    return loaded;
  }
  for (const std::string& dir : {folder, folder + "/" CLIPSCOPE_DECODER_RELDIR}) {
    const std::string file = dir + "/" + modulename;
    if (::access(file.c_str(), F_OK) != 0)
      continue;
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = ::dlerror();
      loaded.error = why ? why : file + ": cannot be loaded";
      return loaded;
    }
    loaded.entry = entryof(module, file, loaded.error);
    return loaded;
  }
  loaded.error = std::string(modulename) + " not found beside the program (" + folder + ") nor in " + folder +
                 "/" CLIPSCOPE_DECODER_RELDIR;
  return loaded;
}

const TLoadedDecoder& decoder() {
  static const TLoadedDecoder loaded = loaddecoder();
  return loaded;
}

} // namespace

std::string lowerextension(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0)
    return std::string();
  std::string ext = base.substr(dot + 1);
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool isdecodedaudio(const std::string& name) {
  const std::string ext = lowerextension(name);
  return ext == "flac" || ext == "ape" || ext == "wv" || ext == "aif" || ext == "aiff" || ext == "m4a" || ext == "w64";
}

bool isdecodedlossyname(const std::string& name) {
  const std::string ext = lowerextension(name);
  return ext == "mp3" || ext == "mp2" || ext == "ogg" || ext == "oga" || ext == "opus" || ext == "aac";
}

bool islossyaudio(const std::string& name) {
  const std::string ext = lowerextension(name);
  if (ext == "mp3" || ext == "ogg" || ext == "oga" || ext == "opus" || ext == "aac" || ext == "wma" ||
      ext == "mp2" || ext == "mpc")
    return true;
  if (ext != "m4a")
    return false;
  const TLoadedDecoder& d = decoder();
  return d.entry && d.entry->holdslossyaudio(name);
}

std::unique_ptr<TFrameSource> opendecodedsource(const std::string& name) {
  const TLoadedDecoder& d = decoder();
  if (!d.entry)
    throw std::runtime_error("the decoder of compressed formats cannot be loaded: " + d.error);
  return d.entry->open(name);
}

std::unique_ptr<TFlacWriter> openflacwriter(int fd, const std::string& name, int32_t channels, int32_t samplerate) {
  const TLoadedDecoder& d = decoder();
  if (!d.entry)
    throw std::runtime_error("the encoder of FLAC files cannot be loaded: " + d.error);
  return d.entry->flacwriter(fd, name, channels, samplerate);
}

TAudioDigest audiodigest(const std::string& name, bool decode) {
  const TLoadedDecoder& d = decoder();
  if (!d.entry)
    return {std::string(), "the decoder of compressed formats cannot be loaded: " + d.error};
  return d.entry->audiodigest(name, decode);
}

std::string audioidentity(const std::string& name) {
  try {
    unsigned char head[42] = {};
    const TReadFile file(name);
    // "fLaC", then STREAMINFO (type 0, 34 bytes) first, as every FLAC file has
    // it; the MD5 is its last 16 bytes. All zero: the encoder left it unset.
    if (file.readAt(0, head, sizeof head) == sizeof head && std::memcmp(head, "fLaC", 4) == 0 &&
        (head[4] & 0x7F) == 0 && head[5] == 0 && head[6] == 0 && head[7] == 34 &&
        std::any_of(head + 26, head + 42, [](unsigned char b) { return b != 0; })) {
      static const char digits[] = "0123456789abcdef";
      std::string id = "flac:";
      for (int i = 26; i < 42; ++i)
        id += std::string{digits[head[i] >> 4], digits[head[i] & 15]};
      return id;
    }
  } catch (const EFileError&) {
    return std::string();
  }
  const TAudioDigest d = audiodigest(name, false);
  return d.digest.empty() ? std::string() : "stream:" + d.digest;
}

TAudioContent audiocontent(const std::string& name) {
  unsigned char head[12] = {};
  const TReadFile file(name);
  if (file.readAt(0, head, sizeof head) < sizeof head)
    return TAudioContent::unknown;
  auto at = [&](std::size_t pos, const char* id) { return std::memcmp(head + pos, id, 4) == 0; };
  if (at(0, "RIFF") && at(8, "WAVE"))
    return TAudioContent::wav;
  if (at(0, "RF64") && at(8, "WAVE"))
    return TAudioContent::rf64;
  const bool mpegframe = head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
  // Sony Wave64: the GUID of its "riff" chunk.
  static const unsigned char w64riff[8] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11};
  if (std::memcmp(head, w64riff, sizeof w64riff) == 0)
    return TAudioContent::decoded;
  if (at(0, "fLaC") || at(0, "MAC ") || at(0, "wvpk") || (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) ||
      at(4, "ftyp") || at(0, "OggS") || std::memcmp(head, "ID3", 3) == 0 || mpegframe)
    return TAudioContent::decoded;
  return TAudioContent::unknown;
}
