#include "cuesheet.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The words of a line: a quoted text is one word, its quotes taken off.
bool words(const std::string& line, std::vector<std::string>& out) {
  out.clear();
  for (std::size_t i = 0; i < line.size();) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string::npos)
        return false;
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      std::size_t end = i;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
        ++end;
      out.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return true;
}

// "mm:ss:ff" in CD frames; -1 when it is not that.
int64_t cdframes(const std::string& t) {
  int64_t part[3] = {0, 0, 0};
  int k = 0;
  std::size_t digits = 0;
  for (char c : t) {
    if (c == ':') {
      if (digits == 0 || ++k > 2)
        return -1;
      digits = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 6) {
      part[k] = part[k] * 10 + (c - '0');
      ++digits;
    } else {
      return -1;
    }
  }
  if (k != 2 || digits == 0 || part[1] >= 60 || part[2] >= 75)
    return -1;
  return (part[0] * 60 + part[1]) * 75 + part[2];
}

std::string folderof(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinpath(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + (folder.back() == '/' ? "" : "/") + name;
}

bool iscuename(const std::string& name) {
  return name.size() > 4 && upper(name.substr(name.size() - 4)) == ".CUE";
}

} // namespace

TCueSheet parsecuesheet(const std::string& text, std::string& error) {
  TCueSheet sheet;
  std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
  std::string line;
  std::vector<std::string> w;
  int files = 0;
  bool indexed = true;  // the last track has its INDEX 01
  auto fail = [&](int at, const std::string& what) {
    error = "malformed CUE sheet: line " + std::to_string(at) + ": " + what;
    return TCueSheet{};
  };
  int at = 0;
  while (std::getline(in, line)) {
    ++at;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!words(line, w))
      return fail(at, "a quote is not closed");
    if (w.empty())
      continue;
    const std::string command = upper(w[0]);
    TCueTrack* track = sheet.tracks.empty() ? nullptr : &sheet.tracks.back();
    if (command == "REM" || command == "CATALOG" || command == "CDTEXTFILE" || command == "FLAGS" ||
        command == "ISRC" || command == "PREGAP" || command == "POSTGAP" || command == "SONGWRITER")
      continue;
    if (command == "FILE") {
      if (w.size() < 2 || w[1].empty())
        return fail(at, "FILE without a name");
      if (++files > 1)
        return fail(at, "a second FILE: only a sheet of one image is read");
      sheet.file = w[1];
    } else if (command == "TITLE" || command == "PERFORMER") {
      if (w.size() < 2)
        return fail(at, command + " without a text");
      std::string& field = command == "TITLE" ? (track ? track->title : sheet.title)
                                              : (track ? track->performer : sheet.performer);
      field = w[1];
    } else if (command == "TRACK") {
      if (files == 0)
        return fail(at, "TRACK before FILE");
      if (!indexed)
        return fail(at, "the track before has no INDEX 01");
      if (w.size() < 3 || w[1].empty() || w[1].size() > 2 || !std::all_of(w[1].begin(), w[1].end(), ::isdigit))
        return fail(at, "TRACK needs a number from 1 to 99 and a type");
      TCueTrack t;
      t.number = std::stoi(w[1]);
      if (t.number < 1 || (track && t.number <= track->number))
        return fail(at, "track numbers must increase from 1");
      sheet.tracks.push_back(t);
      indexed = upper(w[2]) != "AUDIO";  // a data track needs no index of ours
      if (indexed)
        sheet.tracks.pop_back();
    } else if (command == "INDEX") {
      if (!track)
        return fail(at, "INDEX before TRACK");
      const int64_t frames = w.size() >= 3 ? cdframes(w[2]) : -1;
      if (frames < 0)
        return fail(at, "INDEX needs a number and a time mm:ss:ff");
      if (w[1] == "01" || w[1] == "1") {
        if (sheet.tracks.size() > 1 && frames <= sheet.tracks[sheet.tracks.size() - 2].start)
          return fail(at, "a track must start after the one before");
        track->start = frames;
        indexed = true;
      }
    } else {
      return fail(at, "unknown command " + w[0]);
    }
  }
  if (files == 0)
    return fail(at, "no FILE");
  if (sheet.tracks.empty())
    return fail(at, "no audio TRACK");
  if (!indexed)
    return fail(at, "the last track has no INDEX 01");
  return sheet;
}

void expandcuesheets(std::vector<TScanItem>& items) {
  // The sheets: those beside the listed files, and those listed.
  std::set<std::string> folders, sheets;
  for (const TScanItem& item : items) {
    if (item.error.empty())
      folders.insert(folderof(item.path));
    if (item.error.empty() && iscuename(item.path))
      sheets.insert(item.path);
  }
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (iscuename(entry.path().filename().string()) && entry.is_regular_file(ec))
        sheets.insert(joinpath(folder, entry.path().filename().string()));
  }
  std::map<std::string, std::size_t> byname;
  for (std::size_t i = 0; i < items.size(); ++i)
    byname[items[i].path] = i;
  std::vector<TScanItem> out;
  std::map<std::size_t, std::vector<TScanItem>> replaced;
  std::set<std::size_t> dropped;
  for (const std::string& cue : sheets) {
    std::ifstream file(cue, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    const TCueSheet sheet = parsecuesheet(text.str(), error);
    const auto image = sheet.file.empty() ? byname.end() : byname.find(joinpath(folderof(cue), sheet.file));
    if (const auto self = byname.find(cue); self != byname.end())
      dropped.insert(self->second);  // a sheet is no audio: its tracks or its error stand for it
    if (!error.empty() || image == byname.end()) {
      if (!error.empty() || byname.count(cue))
        out.push_back({cue, error.empty() ? "the CUE sheet's FILE \"" + sheet.file + "\" is not beside it" : error, {}});
      continue;
    }
    std::vector<TScanItem>& tracks = replaced[image->second];
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
      const TCueTrack& track = sheet.tracks[t];
      TScanCueTrack c;
      c.image = image->first;
      c.start = track.start;
      c.end = t + 1 < sheet.tracks.size() ? sheet.tracks[t + 1].start : -1;
      c.number = track.number;
      c.title = track.title;
      c.performer = track.performer.empty() ? sheet.performer : track.performer;
      c.album = sheet.title;
      c.albumperformer = sheet.performer;
      const std::string nn = (track.number < 10 ? "0" : "") + std::to_string(track.number);
      tracks.push_back({image->first + "#" + nn, std::string(), c});
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (dropped.count(i))
      continue;
    if (const auto r = replaced.find(i); r != replaced.end())
      out.insert(out.end(), r->second.begin(), r->second.end());
    else
      out.push_back(items[i]);
  }
  std::stable_sort(out.begin(), out.end(), [](const TScanItem& a, const TScanItem& b) { return a.path < b.path; });
  items = std::move(out);
}
