#pragma once
// The doctor's log rules: a fixed set of known error patterns, built into the program as
// doctor-rules.json, matched against the end of every server and project log. Every rule that
// matches in a log gives one finding with ready Turkish texts, the last matching line and how many
// lines matched.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "app/projects.hpp"
#include "platform/target.hpp"

namespace velnar {

// How serious a check's outcome or a finding is, in rising order.
enum class Severity : std::uint8_t { Ok, Info, Warn, Error };
template <>
struct EnumTexts<Severity> {
  static constexpr EnumText<Severity> values[] = {{"ok", Severity::Ok},
                                                  {"info", Severity::Info},
                                                  {"warn", Severity::Warn},
                                                  {"error", Severity::Error}};
};

// A rule's advice where the Linux build has other facts than the Windows texts name (shared
// libraries, not DLLs and the Visual C++ runtime).
struct RuleTexts {
  std::string explanation;
  std::string fix;

  friend bool operator==(const RuleTexts&, const RuleTexts&) = default;
};

struct Rule {
  std::string id;
  std::string source;  // "nginx", "php", "mariadb" or "framework"
  std::vector<std::string> all;  // every one must occur in a line
  std::vector<std::string> any;  // when not empty, one of them must occur
  Severity severity = Severity::Ok;
  std::string title;
  std::string explanation;
  std::string fix;
  std::optional<RuleTexts> linux_texts;  // the rule's "linux" record, when it has one

  friend bool operator==(const Rule&, const Rule&) = default;
};
using RuleSet = std::vector<Rule>;

// The message of a rule text that cannot be read; the built-in text never gives it.
inline constexpr std::string_view kInvalidRuleSet = "gömülü doctor-rules.json geçerli olmalı";

// The built-in doctor-rules.json, byte for byte.
std::string_view embedded_rule_text();

// The rules of a rule text, in its order. Keys other than a rule's eight and its optional "linux"
// record ({explanation, fix}) and other top-level keys are skipped; a key given twice, a missing
// required key, a value of the wrong type or an unknown severity make the text invalid: Internal
// "gömülü doctor-rules.json geçerli olmalı: {reason}". For the Linux target a rule's "linux"
// texts take the place of its explanation and fix.
[[nodiscard]] Result<RuleSet> parse_rule_set(std::string_view text,
                                             platform::Target target = platform::kTarget);
// The built-in rules, read anew.
[[nodiscard]] Result<RuleSet> parse_rule_set(platform::Target target = platform::kTarget);

// The lines of a text that the rule matches, in order, each without its line ending. A line
// matches when it holds every "all" pattern and, when "any" is not empty, one "any" pattern, both
// compared lower-cased (full Unicode); a rule without patterns matches nothing.
void match_rule_lines(const Rule& rule, std::string_view text,
                      const std::function<void(std::string_view line)>& on_line);

// One log to scan: which rules apply to it and where it lies.
struct LogSource {
  std::string source;
  std::filesystem::path path;

  friend bool operator==(const LogSource&, const LogSource&) = default;
};

// The logs a run scans, in order: nginx-error.log, mariadb-error.log, every php-*-error.log entry of
// the logs folder in listing order, then per project its site log and, when it has one, its
// framework's log twice (as "framework" and as "php").
std::vector<LogSource> log_sources(const std::filesystem::path& logs,
                                   std::span<const Project> projects);

struct Finding {
  std::string rule;
  Severity severity = Severity::Ok;
  std::string title;
  std::string explanation;
  std::string fix;
  std::filesystem::path log;
  std::string line;  // the last matching line, at most kFindingLineChars scalar values
  std::uint64_t count = 0;

  friend bool operator==(const Finding&, const Finding&) = default;
};

inline constexpr std::size_t kFindingLineChars = 400;

// Every rule on the end of every log (tail_log): at most one finding per rule and log path, sorted
// (sort_findings). Missing and empty logs give nothing. Fails only on an invalid rule set.
[[nodiscard]] Result<std::vector<Finding>> scan_logs(const std::filesystem::path& logs,
                                                     std::span<const Project> projects);

// Most severe first; findings of equal severity keep their order.
void sort_findings(std::vector<Finding>& findings);

}  // namespace velnar
