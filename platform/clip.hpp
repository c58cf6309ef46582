#pragma once
// Text that a caller sent, quoted back in an error message or an event-log row. A caller decides
// how long its text is: quoted whole, a megabyte of argument would come back as a megabyte of
// reply and be stored as a megabyte of log row.

#include <cstddef>
#include <string>
#include <string_view>

namespace velnar::platform {

// How many characters of caller text a message quotes.
inline constexpr std::size_t kClipLimit = 200;

// `text` when it has at most `limit` characters; else its first `limit` characters followed by
// "…". The cut never falls inside a UTF-8 sequence.
std::string clip_text(std::string_view text, std::size_t limit = kClipLimit);

}  // namespace velnar::platform
