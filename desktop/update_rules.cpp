/*
 * Holds the update checker's rules: parsing and ordering versions in SemVer form, turning RFC 3339
 * timestamps into seconds since 1970-01-01 UTC, deciding whether a check is due, and limiting how
 * often download progress is reported. The parsers return nullopt on any malformed input instead
 * of guessing. A version is split into a numeric core, pre-release identifiers and build
 * identifiers, and compare_semver orders those parts in that sequence. ProgressThrottle keeps
 * running byte counts between calls to add.
 */
#include "desktop/update_rules.hpp"

#include <algorithm>
#include <charconv>

#include "app/text.hpp"
#include "components/download.hpp"

namespace velnar {

namespace {

// The empty string is not a number, so an empty identifier can never pass as numeric.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only ASCII letters, digits and '-' are allowed, and at least one character is required.
bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> read_number(std::string_view s) {
  // Leading zeros are rejected ("07"), but "0" itself is accepted.
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars reports an error for values beyond 64 bits, so a 21-digit core number fails instead
  // of wrapping.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<std::vector<std::string>> read_identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  for (const std::string_view piece : split_text(s, '.')) {
    if (!is_identifier(piece)) return std::nullopt;
    // Numeric pre-release pieces must be real numbers: "rc.01" is rejected, while the build part
    // (pre false) accepts "001".
    if (pre && is_digits(piece) && !read_number(piece)) return std::nullopt;
    out.emplace_back(piece);
  }
  return out;
}

// SemVer's rule for one identifier: numbers by value and below words, words in ASCII order.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool na = is_digits(a);
  const bool nb = is_digits(b);
  if (na && nb) {
    // Without leading zeros a longer number is the larger one (build identifiers may have them).
    const std::string_view ta = std::string_view(a).substr(
        std::min(a.find_first_not_of('0'), a.size() - 1));
    const std::string_view tb = std::string_view(b).substr(
        std::min(b.find_first_not_of('0'), b.size() - 1));
    // Compared by length first: "9" against "10" gives 1 < 2, so -1.
    if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
    if (const int c = ta.compare(tb)) return c < 0 ? -1 : 1;
    // For equal values the longer padding ranks higher: "007" against "7" gives 1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  // A number ranks below any word: "1" < "alpha".
  if (na != nb) return na ? -1 : 1;
  // Plain byte order, so uppercase sorts before lowercase: "Beta" < "alpha".
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int c = compare_identifier(a[i], b[i])) return c;
  }
  if (a.size() == b.size()) return 0;
  // When one list is a prefix of the other, the shorter one ranks lower: "alpha" < "alpha.1".
  return a.size() < b.size() ? -1 : 1;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::optional<int> read_fixed(std::string_view s, std::size_t at, std::size_t width) {
  // Out-of-range positions are rejected before substr, which would otherwise throw.
  if (at + width > s.size()) return std::nullopt;
  const std::string_view part = s.substr(at, width);
  if (!is_digits(part)) return std::nullopt;
  int n = 0;
  // At most four digits are read here, which always fit an int, so from_chars' result is not
  // checked.
  std::from_chars(part.data(), part.data() + part.size(), n);
  return n;
}

bool leap_year(int y) {
  // 2000 is a leap year, 1900 is not.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Treating January and February as months of the previous year puts the leap day at the end of a
  // March-based year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of that March-based year: March is 0, and (153*m+2)/5 gives each month's starting day.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Each 400-year era has 146097 days. 719468 is the day count from 0000-03-01 to 1970-01-01.
  // Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
  // 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Build metadata is cut off first, so a '-' inside it is not taken as the start of a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = read_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first '-' ends the core, and later hyphens stay inside the pre-release: "1.0.0-x-y" has
  // the pre-release "x-y".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = read_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto core = split_text(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = read_number(core[0]);
  const auto minor = read_number(core[1]);
  const auto patch = read_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (const int c = three_way(a.major, b.major)) return c;
  if (const int c = three_way(a.minor, b.minor)) return c;
  if (const int c = three_way(a.patch, b.patch)) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (const int c = compare_identifiers(a.pre, b.pre)) return c;
  // Build metadata also takes part in the order: with everything else equal, no build ranks below
  // any build, and two builds compare identifier by identifier.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

bool semver_newer(std::string_view offered, std::string_view running) {
  const auto a = parse_semver(offered);
  const auto b = parse_semver(running);
  // Unparsable text on either side never counts as newer.
  return a && b && compare_semver(*a, *b) > 0;
}

std::optional<std::string> shown_notes(const std::optional<std::string>& notes) {
  // Notes that are only whitespace are treated as no notes.
  if (!notes || trim_unicode_space(*notes).empty()) return std::nullopt;
  return notes;
}

// Returns seconds since 1970-01-01 UTC, with the zone offset applied and any fraction dropped.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const auto year = read_fixed(s, 0, 4);
  const auto month = read_fixed(s, 5, 2);
  const auto day = read_fixed(s, 8, 2);
  const auto hour = read_fixed(s, 11, 2);
  const auto minute = read_fixed(s, 14, 2);
  const auto second = read_fixed(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12) return std::nullopt;
  const int month_days = kDays[*month - 1] + (*month == 2 && leap_year(*year) ? 1 : 0);
  // A second of 60 is accepted for leap seconds.
  if (*day < 1 || *day > month_days || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t digits = s.find_first_not_of("0123456789", at + 1);
    // A '.' must be followed by at least one digit.
    if (digits == at + 1) return std::nullopt;
    at = digits == std::string_view::npos ? s.size() : digits;
  }
  const std::string_view zone = s.substr(at);
  std::int64_t offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto oh = read_fixed(zone, 1, 2);
    const auto om = read_fixed(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // A positive offset means local time is ahead of UTC, so it is subtracted below:
    // "1970-01-01T02:00:00+02:00" gives 0.
    offset = (*oh * 60 + *om) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month),
                                            static_cast<unsigned>(*day));
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::optional<std::uint64_t> read_last_check(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // An unset value gives none; otherwise the stored text is read as an unsigned number by
  // parse_content_length.
  return parse_content_length(*value);
}

bool update_check_due(std::uint64_t now, const std::optional<std::string>& auto_check,
                      const std::optional<std::string>& last_check, std::uint64_t last_attempt) {
  // "0" turns automatic checks off; any other value, or none, leaves them on.
  if (auto_check == "0") return false;
  // A stored moment later than now counts as none: a check made with the clock set ahead must
  // not stop the checks until that date.
  if (const auto last = read_last_check(last_check);
      last && *last <= now && now - *last < kCheckAfterSuccess) {
    return false;
  }
  // A last attempt later than now counts as one made just now instead of causing an unsigned
  // wrap-around.
  const std::uint64_t since_attempt = now > last_attempt ? now - last_attempt : 0;
  return since_attempt >= kCheckAfterAttempt;
}

bool ProgressThrottle::add(std::uint64_t piece, std::optional<std::uint64_t> total) {
  m_received += piece;
  // A report is due once kProgressStep more bytes have arrived since the last one, or when the
  // count reaches the known total, so the final piece is always reported.
  if (m_received - m_reported >= kProgressStep || (total && m_received == *total)) {
    m_reported = m_received;
    return true;
  }
  return false;
}

}  // namespace velnar
