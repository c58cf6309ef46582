#pragma once
// The self-updater's pure rules: version order, release notes, publication dates, when the
// automatic check is due and when a download's progress is worth an event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnar {

// A semantic version (SemVer 2.0.0): numbers without leading zeros, pre-release and build
// identifiers of [0-9A-Za-z-], numeric pre-release identifiers without leading zeros.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`. SemVer's precedence
// first; versions equal there are ordered by their build metadata (none first, then identifier by
// identifier as pre-releases are), so two different texts never tie.
int compare_semver(const SemVer& a, const SemVer& b);

// Whether `offered` is strictly newer than `running`; false when either is no semantic version.
bool semver_newer(std::string_view offered, std::string_view running);

// Release notes as the interface gets them: unchanged, or none when they hold nothing but
// Unicode white space.
std::optional<std::string> shown_notes(const std::optional<std::string>& notes);

// An RFC 3339 date-time with its offset ("2026-01-01T02:00:00+02:00", fractions dropped) as the
// Unix seconds of its UTC instant; none when it does not read as one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

inline constexpr std::uint64_t kCheckAfterSuccess = 24 * 3600;
inline constexpr std::uint64_t kCheckAfterAttempt = 6 * 3600;

// Whether an automatic pass at `now` asks the feed: not when `update.auto_check` is exactly "0",
// not within 24 hours of the last successful check (`update.last_check`, when it reads as a
// number not later than now), not within 6 hours of the last attempt.
bool update_check_due(std::uint64_t now, const std::optional<std::string>& auto_check,
                      const std::optional<std::string>& last_check, std::uint64_t last_attempt);

// `update.last_check` as the status reports it: an optional "+" and decimal digits, no overflow.
std::optional<std::uint64_t> read_last_check(const std::optional<std::string>& value);

inline constexpr std::uint64_t kProgressStep = 256 * 1024;

// The progress of one download: an event after every 256 KiB received (pieces are not split)
// and one when the last byte of an announced size arrives.
class ProgressThrottle {
 public:
  // Adds a piece; true when an event with received() is due now.
  bool add(std::uint64_t piece, std::optional<std::uint64_t> total);
  std::uint64_t received() const { return m_received; }

 private:
  std::uint64_t m_received = 0;
  std::uint64_t m_reported = 0;
};

}  // namespace velnar
