#pragma once
// Text as the scanner's output forms need it: UTF-8 checked byte by byte,
// JSON and CSV quoting, the width a terminal gives a name.
#include "analysis/analysefile.h"

#include <cstddef>
#include <string>

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 if invalid:
// overlong forms, surrogates and values past U+10FFFF are not UTF-8.
std::size_t utf8length(const unsigned char* p, std::size_t n);
// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool isutf8(const std::string& text);
// RFC 4648 base64, with padding.
std::string base64(const std::string& bytes);

// A quoted string literal of JSON or of a script: '"' and '\\' escaped,
// every well-formed UTF-8 sequence kept as it is, a control character
// (below 0x20, or 0x7F) as `control` writes it, a byte that is no UTF-8 as
// `badbyte`; with `script` also '<' escaped and U+2028, U+2029 (a script
// inside an HTML page, where "</script" or "<!--" would end or hide it).
struct TStringForms {
  void (*control)(std::string& out, unsigned char c);
  const char* badbyte;
  bool script;
};
std::string quotedstring(const std::string& text, const TStringForms& forms);

// A JSON string literal. Bytes that are not UTF-8 become U+FFFD, since JSON
// text must be UTF-8; control characters take the short escapes JSON has
// ("\n", "\t" ...), \u00XX otherwise.
std::string jsonstring(const std::string& text);
// The shortest decimal text that reads back as the same single value;
// "null" for one that is not finite.
std::string jsonfloat(float value);
// {"mean_db": [...], "max_db": [...], "blockcount": n}
std::string jsonspectrum(const TWholeSpectrum& spectrum);

// A field quoted when it holds a comma, a double quote, CR or LF, a quote
// doubled inside; the bytes of a name are kept as they are.
std::string csvfield(const std::string& text);

// Characters a terminal shows for the name: control characters are shown
// as "?". Its width: the columns a terminal gives it (termtext.h), two for
// a wide character, none for a combining one.
std::string printable(const std::string& text);
std::size_t displaywidth(const std::string& text);
