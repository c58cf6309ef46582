#pragma once
// Text helpers shared by every layer: splitting, output shortening, lower-casing, the UTF-8 check
// and random tokens.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnar {

// The pieces between every `sep`, empty pieces kept: "a;;b" -> {"a", "", "b"}, "" -> {""}.
std::vector<std::string_view> split_text(std::string_view text, char sep);

// The lines of a text: each ends at a line feed, a carriage return before it belonging to the
// ending; a last piece without a line feed is a line too; an empty text has none.
std::vector<std::string_view> text_lines(std::string_view text);

// The last n non-blank lines of a tool's output (lines end at LF, a CR before it belongs to the
// ending; blank means only white space), untrimmed, joined with `separator`.
std::string join_last_lines(std::string_view text, std::size_t n,
                            std::string_view separator = " \u23CE ");

// Full Unicode lower-casing (root locale); invalid UTF-8 becomes U+FFFD.
std::string lower_unicode(std::string_view text);
// Lower-cases A-Z only (protocol words, file-name suffixes); every other byte stays.
std::string lower_ascii(std::string_view text);

// The text without the characters of Unicode's White_Space property at either end.
std::string_view trim_unicode_space(std::string_view text);
// The pieces between runs of Unicode white space, none of them empty.
std::vector<std::string_view> split_unicode_space(std::string_view text);
// The first piece of a trimmed text (up to its first white space) and the trimmed rest after it;
// both empty for an empty text. The words one by one, without splitting the whole text.
std::pair<std::string_view, std::string_view> cut_first_word(std::string_view trimmed);
// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed part, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// 2n lower-case hex characters from the operating system's random generator. Ends the process when
// the system cannot supply random bytes.
std::string random_hex(std::size_t n);

}  // namespace velnar
