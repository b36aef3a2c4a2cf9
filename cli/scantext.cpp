#include "scantext.h"

#include "termtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

std::size_t utf8length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  std::size_t len;
  uint32_t cp;
  if (c < 0x80)
    return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len)
    return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

bool isutf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8length(p + i, text.size() - i);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

std::string base64(const std::string& bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const uint32_t v = (uint32_t{p[i]} << 16) | (left > 1 ? uint32_t{p[i + 1]} << 8 : 0) | (left > 2 ? p[i + 2] : 0);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += left > 1 ? digits[v >> 6 & 63] : '=';
    out += left > 2 ? digits[v & 63] : '=';
  }
  return out;
}

std::string quotedstring(const std::string& text, const TStringForms& forms) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '<' && forms.script) {
      out += "\\x3c";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      forms.control(out, c);
      ++i;
    } else if (const std::size_t len = utf8length(p + i, n - i)) {
      const std::string_view piece(text.data() + i, len);
      // U+2028 and U+2029 end a line in older JavaScript.
      if (forms.script && piece == "\xE2\x80\xA8")
        out += "\\u2028";
      else if (forms.script && piece == "\xE2\x80\xA9")
        out += "\\u2029";
      else
        out += piece;
      i += len;
    } else {
      out += forms.badbyte;
      ++i;
    }
  }
  return out + "\"";
}

namespace {

// The short escapes where JSON has them: "\n" is what people grep for.
void jsoncontrol(std::string& out, unsigned char c) {
  const char* shortform = c == '\b' ? "\\b" : c == '\f' ? "\\f" : c == '\n' ? "\\n" : c == '\r' ? "\\r"
                        : c == '\t' ? "\\t" : nullptr;
  if (shortform) {
    out += shortform;
  } else {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", c);
    out += esc;
  }
}

} // namespace

std::string jsonstring(const std::string& text) { return quotedstring(text, {jsoncontrol, "\\ufffd", false}); }

std::string jsonfloat(float value) {
  if (!std::isfinite(value))
    return "null";
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

std::string jsonspectrum(const TWholeSpectrum& spectrum) {
  auto array = [](const std::vector<float>& values) {
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k)
      out += (k ? ", " : "") + jsonfloat(values[k]);
    return out + "]";
  };
  return "{\"mean_db\": " + array(spectrum.meandb) + ", \"max_db\": " + array(spectrum.maxdb) +
         ", \"blockcount\": " + std::to_string(spectrum.blockcount) + "}";
}

std::string csvfield(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

std::string printable(const std::string& text) {
  // Control characters would break a terminal's lines.
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = '?';
  return out;
}

std::size_t displaywidth(const std::string& text) { return columnsof(text); }
