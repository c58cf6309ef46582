/*
 * Byte-level text helpers over std::string_view. leading_space and trailing_space recognise white
 * space, and trimming, splitting and first-word cutting all use them. Line splitting builds on
 * split_text, and lower-casing and lossy conversion go through ICU. Returned views point into the
 * caller's text and are valid only as long as it is.
 */
#include "app/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/error.hpp"
#include "platform/bytes.hpp"

namespace velnar {

namespace {

// Only ASCII white space counts here, so join_last_lines keeps a line that holds only a wide
// space.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  });
}

// The characters with Unicode's White_Space property above ASCII, as UTF-8. Each starts with one
// of the bytes C2, E1, E2 or E3; every other byte that is not ASCII starts no white space.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Tab, line feed, vertical tab, form feed, carriage return and the blank.
bool is_ascii_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool may_start_wide_space(unsigned char c) {
  return c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3;
}

// The byte length of the white space character that `text` starts (or ends) with; 0 for none.
// These run once per byte of a split text: the byte at hand decides before any comparison.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text.front());
  // An ASCII byte is a whole character, so one test decides; a lead byte outside the four skips
  // the table scan.
  if (first < 0x80) return is_ascii_space(first) ? 1 : 0;
  if (!may_start_wide_space(first)) return 0;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}
std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
  // The last byte of a multi-byte character is a continuation byte, so no lead-byte filter applies
  // and every entry is compared.
  for (std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Repeats until neither end has a white space character, so a run of mixed spaces is removed in
  // one call.
  while (std::size_t n = leading_space(text))
    text.remove_prefix(n);
  while (std::size_t n = trailing_space(text))
    text.remove_suffix(n);
  return text;
}

// The pieces of a trimmed text between runs of white space.
std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Example "a  b": the first space pushes "a" and moves start to 2, the second finds i equal to
    // start and pushes nothing, and the end pushes "b".
    if (const std::size_t n = leading_space(text.substr(i))) {
      if (i > start) out.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  // When the text ends in white space, start equals its size, so no empty piece is added.
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::pair<std::string_view, std::string_view> cut_first_word(std::string_view trimmed) {
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // Testing every byte offset is sound because a continuation byte never starts a white space
    // character.
    if (leading_space(trimmed.substr(i)) != 0) {
      return {trimmed.substr(0, i), trim_unicode_space(trimmed.substr(i))};
    }
  }
  // With no white space, the whole text is the word and the rest is empty.
  return {trimmed, {}};
}

std::vector<std::string_view> split_text(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    // A separator at the very end leaves start at the size, and the next find adds the empty last
    // piece.
    start = at + 1;
  }
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_text(text, '\n');
  // Drops the empty piece after a final line feed, so "a\n" gives one line and "" gives none.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

std::string join_last_lines(std::string_view text, std::size_t n, std::string_view separator) {
  std::vector<std::string_view> kept;
  auto lines = split_text(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // text ended with a line feed
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) kept.push_back(line);
  }
  const std::size_t from = kept.size() > n ? kept.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (i != from) out += separator;
    out += kept[i];
  }
  return out;
}

std::string lower_unicode(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied unchanged without going through ICU.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte would sit at i + extra, which must lie inside the text, so a lone
    // C3 at the end fails here.
    if (i + extra >= text.size()) return false;  // cut short
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (!platform::random_bytes(bytes)) fatal("işletim sistemi rastgele sayı üretemedi");
  return platform::hex(bytes);
}

}  // namespace velnar
