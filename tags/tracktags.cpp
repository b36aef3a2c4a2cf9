#include "tracktags.h"

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <cctype>
#include <memory>

namespace {

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

std::string first(const TagLib::PropertyMap& map, const char* name) {
  const auto it = map.find(name);
  return it == map.end() || it->second.isEmpty() ? std::string() : utf8(it->second.front());
}

// The first of several spellings writers use ("ALBUM_ARTIST": FFmpeg's in
// APE tags).
std::string firstof(const TagLib::PropertyMap& map, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (std::string v = first(map, name); !v.empty())
      return v;
  return std::string();
}

// iTunes atoms hold the loudness tags as free-form items of its own
// namespace, which TagLib's unified names do not reach.
const char* const itunes = "----:com.apple.iTunes:";

TagLib::MP4::Tag* mp4tag(TagLib::File* file) {
  auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file);
  return mp4 ? mp4->tag() : nullptr;
}

std::string mp4item(const TagLib::MP4::Tag* tag, const std::string& name) {
  for (const auto& [key, item] : tag->itemMap())
    if (key.upper() == TagLib::String(itunes + name, TagLib::String::UTF8).upper()) {
      const TagLib::StringList list = item.toStringList();
      return list.isEmpty() ? std::string() : utf8(list.front());
    }
  return std::string();
}

std::string setmp4items(TagLib::MP4::Tag* tag, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const TagLib::String key(itunes + name, TagLib::String::UTF8);
    for (const auto& [k, item] : TagLib::MP4::ItemMap(tag->itemMap()))
      if (k.upper() == key.upper())
        tag->removeItem(k);
    if (!value.empty())
      tag->setItem(key, TagLib::MP4::Item(TagLib::StringList(TagLib::String(value, TagLib::String::UTF8))));
  }
  return std::string();
}

} // namespace

const std::vector<std::string>& loudnesstagnames() {
  static const std::vector<std::string> names = {
      "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK",
      "REPLAYGAIN_REFERENCE_LOUDNESS", "R128_TRACK_GAIN", "R128_ALBUM_GAIN", "DYNAMIC RANGE",
      "ALBUM DYNAMIC RANGE", "CLIPSCOPE_VERDICT", "CLIPSCOPE_ORIGIN", "CLIPSCOPE_LIMITED"};
  return names;
}

std::optional<int> leadingnumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  long value = 0;
  const std::size_t start = i;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000; ++i)
    value = value * 10 + (text[i] - '0');
  if (i == start)
    return std::nullopt;
  return static_cast<int>(value);
}

TTrackTags readtracktags(const std::string& path) {
  TTrackTags tags;
  // Tags only: the audio properties would cost a walk of some formats.
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.file()->isValid())
    return tags;
  const TagLib::PropertyMap map = ref.file()->properties();
  tags.artist = first(map, "ARTIST");
  tags.albumartist = firstof(map, {"ALBUMARTIST", "ALBUM ARTIST", "ALBUM_ARTIST"});
  tags.album = first(map, "ALBUM");
  tags.title = first(map, "TITLE");
  tags.disc = leadingnumber(first(map, "DISCNUMBER"));
  tags.track = leadingnumber(first(map, "TRACKNUMBER"));
  const TagLib::MP4::Tag* mp4 = mp4tag(ref.file());
  for (const std::string& name : loudnesstagnames())
    if (const std::string v = mp4 ? mp4item(mp4, name) : first(map, name.c_str()); !v.empty())
      tags.loudness[name] = v;
  return tags;
}

std::string settags(const std::string& path, const std::map<std::string, std::string>& values) {
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.file()->isValid())
    return "tags cannot be written to this type of file";
  if (ref.file()->readOnly())
    return "the file cannot be opened for writing";
  if (TagLib::MP4::Tag* mp4 = mp4tag(ref.file())) {
    setmp4items(mp4, values);
    return ref.file()->save() ? std::string() : "the tags could not be saved";
  }
  TagLib::PropertyMap map = ref.file()->properties();
  for (const auto& [name, value] : values) {
    const TagLib::String key(name, TagLib::String::UTF8);
    if (value.empty())
      map.erase(key);
    else
      map.replace(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
  }
  const TagLib::PropertyMap refused = ref.file()->setProperties(map);
  for (const auto& [name, value] : values)
    if (!value.empty() && refused.contains(TagLib::String(name, TagLib::String::UTF8)))
      return "this type of file has no place for the tag " + name;
  if (!ref.file()->save())
    return "the tags could not be saved";
  return std::string();
}

std::string copytags(const std::string& from, const std::string& to, TTagContainer container,
                     const std::vector<std::string>& leaveout) {
  TagLib::FileRef in(from.c_str(), false);
  if (in.isNull() || !in.file()->isValid())
    return std::string();  // a file whose tags TagLib cannot read has none to keep
  TagLib::PropertyMap map = in.file()->properties();
  for (const std::string& name : leaveout)
    map.erase(TagLib::String(name, TagLib::String::UTF8));
  if (map.isEmpty())
    return std::string();
  // By its type, not its name: `to` is a temporary whose name ends otherwise.
  std::unique_ptr<TagLib::File> out;
  if (container == TTagContainer::flac)
    out = std::make_unique<TagLib::FLAC::File>(to.c_str(), false);
  else
    out = std::make_unique<TagLib::RIFF::WAV::File>(to.c_str(), false);
  if (!out->isValid() || out->readOnly())
    return "its tags cannot be written";
  out->setProperties(map);  // what INFO has no field for is in the ID3v2 tag
  bool saved;
  if (container == TTagContainer::flac)
    saved = out->save();
  else
    // ID3v2.3, the version the players that read ID3 in WAV files read.
    saved = static_cast<TagLib::RIFF::WAV::File&>(*out).save(TagLib::RIFF::WAV::File::AllTags,
                                                              TagLib::File::StripOthers, TagLib::ID3v2::v3);
  return saved ? std::string() : "its tags could not be saved";
}
