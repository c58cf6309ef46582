/*
 * Reads the built-in rule set from JSON and matches it against log text. parse_rule_set validates
 * the parsed document and, for the Linux target, swaps in each rule's Linux texts. scan_logs
 * parses the rules on every call, lower-cases each rule's patterns and each log's text once, and
 * runs every rule whose source equals the log's source over each line. It merges matches into one
 * finding per rule and log path, then sorts them by severity. match_rule_lines applies the same
 * line matching to a single rule and text.
 */
#include "doctor/log_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "app/path_text.hpp"
#include "app/text.hpp"
#include "platform/json.hpp"
#include "tools/log_tail.hpp"

namespace velnar {

namespace detail {
std::string_view embedded_doctor_rules_json();
}  // namespace detail

namespace fs = std::filesystem;

template <>
struct JsonArg<RuleTexts> {
  // Both texts are required, so a "linux" record missing either one makes the whole rule set
  // invalid.
  static ArgResult<RuleTexts> read(const nlohmann::json& value) {
    const auto record = TRY_READ(RecordReader::open(value, "RuleTexts"));
    RuleTexts texts;
    texts.explanation = TRY_READ(record.field<std::string>("explanation"));
    texts.fix = TRY_READ(record.field<std::string>("fix"));
    return texts;
  }
};

template <>
struct JsonArg<Rule> {
  // "all" and "any" default to empty lists when absent; "linux" may be absent, leaving linux_texts
  // empty; every other field is required.
  static ArgResult<Rule> read(const nlohmann::json& value) {
    const auto record = TRY_READ(RecordReader::open(value, "Rule"));
    Rule rule;
    rule.id = TRY_READ(record.field<std::string>("id"));
    rule.source = TRY_READ(record.field<std::string>("source"));
    rule.all = TRY_READ(record.field_or<std::vector<std::string>>("all", {}));
    rule.any = TRY_READ(record.field_or<std::vector<std::string>>("any", {}));
    rule.severity = TRY_READ(record.field<Severity>("severity"));
    rule.title = TRY_READ(record.field<std::string>("title"));
    rule.explanation = TRY_READ(record.field<std::string>("explanation"));
    rule.fix = TRY_READ(record.field<std::string>("fix"));
    rule.linux_texts = TRY_READ(record.optional_field<RuleTexts>("linux"));
    return rule;
  }
};

namespace {

// Every parse failure is Internal, with kInvalidRuleSet before the reason, e.g.
// "{kInvalidRuleSet}: missing field `rules`".
AppError invalid_rule_set(std::string_view reason) {
  return AppError::internal(fmt::format("{}: {}", kInvalidRuleSet, reason));
}

// A rule with its patterns lower-cased once.
struct LoweredRule {
  // Points into the RuleSet it was lowered from, which must outlive it; scan_logs keeps `rules`
  // alive for the whole scan.
  const Rule* rule;
  std::vector<std::string> all;
  std::vector<std::string> any;
};

LoweredRule lowered(const Rule& rule) {
  LoweredRule out{&rule, {}, {}};
  for (const std::string& pattern : rule.all)
    out.all.push_back(lower_unicode(pattern));
  for (const std::string& pattern : rule.any)
    out.any.push_back(lower_unicode(pattern));
  return out;
}

bool matches(const LoweredRule& rule, std::string_view lower_line) {
  // Without this, std::all_of over an empty "all" would be true and the empty "any" would pass
  // too, so every line would match.
  if (rule.all.empty() && rule.any.empty()) return false;
  const auto occurs = [&](const std::string& pattern) {
    return lower_line.find(pattern) != std::string_view::npos;
  };
  // Plain substring search on already lower-cased text; e.g. "all" {"connect", "refused"} matches
  // "Connection Refused" since both occur in "connection refused".
  if (!std::all_of(rule.all.begin(), rule.all.end(), occurs)) return false;
  return rule.any.empty() || std::any_of(rule.any.begin(), rule.any.end(), occurs);
}

// Lower-casing keeps every line feed where it was in the order of lines, so the lower-cased text
// splits into the same lines as the original: each log is lower-cased once, not once per rule.
struct LogLines {
  std::vector<std::string_view> lines;
  std::string lower_text;
  std::vector<std::string_view> lower_lines;
};

void fill_lines(LogLines& log, std::string_view text) {
  log.lines = text_lines(text);
  // lower_lines are views into lower_text and lines are views into `text`, so both the caller's
  // text and this LogLines must stay in place while the lines are used.
  log.lower_text = lower_unicode(text);
  log.lower_lines = text_lines(log.lower_text);
}

void each_match(const LoweredRule& rule, const LogLines& log,
                const std::function<void(std::string_view line)>& on_line) {
  // Taking the smaller count keeps both indexes in range; a match on lowered line i reports
  // original line i, in its original case.
  const std::size_t n = std::min(log.lines.size(), log.lower_lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (matches(rule, log.lower_lines[i])) on_line(log.lines[i]);
  }
}

// The first `limit` Unicode scalar values of well-formed UTF-8 text.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the scalar value before them and are never a cut
    // point; e.g. "ağa" with limit 2 cuts before the final "a" and keeps both bytes of "ğ".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i));
    ++chars;
  }
  // Text with at most `limit` scalar values comes back whole.
  return std::string(text);
}

}  // namespace

std::string_view embedded_rule_text() {
  return detail::embedded_doctor_rules_json();
}

Result<RuleSet> parse_rule_set(std::string_view text, platform::Target target) {
  auto document = platform::parse_json(text);
  // Text that is not JSON at all fails with the parser's message as the reason.
  if (!document) return fail(invalid_rule_set(document.error()));
  for (const platform::RepeatedKey& repeat : document->repeated) {
    const bool top_rules = repeat.path.empty() && repeat.key == "rules";
    // Only a repeated top-level "rules" or a key repeated directly in a rule's own record (a
    // two-step path under "rules") fails; repeats elsewhere, such as inside "linux", are not
    // rejected here.
    const bool in_rule = repeat.path.size() == 2 && repeat.path.front() == "rules";
    if (top_rules || in_rule) return fail(invalid_rule_set(fmt::format("duplicate field `{}`", repeat.key)));
  }
  const nlohmann::json& top = *document->value;
  // An array or scalar at the top gives the reader's type-error text for struct RuleFile.
  if (!top.is_object()) return fail(invalid_rule_set(invalid_type_text(top, "struct RuleFile")));
  const auto rules = top.find("rules");
  if (rules == top.end()) return fail(invalid_rule_set("missing field `rules`"));
  auto read = JsonArg<std::vector<Rule>>::read(*rules);
  if (!read) return fail(invalid_rule_set(read.error()));
  // On Linux, rules without a "linux" record keep their Windows texts; other targets never read
  // linux_texts.
  if (target == platform::Target::Linux) {
    for (Rule& rule : *read) {
      if (!rule.linux_texts) continue;
      rule.explanation = rule.linux_texts->explanation;
      rule.fix = rule.linux_texts->fix;
    }
  }
  return std::move(*read);
}

Result<RuleSet> parse_rule_set(platform::Target target) {
  return parse_rule_set(embedded_rule_text(), target);
}

void match_rule_lines(const Rule& rule, std::string_view text,
                      const std::function<void(std::string_view line)>& on_line) {
  LogLines log;
  fill_lines(log, text);
  each_match(lowered(rule), log, on_line);
}

std::vector<LogSource> log_sources(const fs::path& logs, std::span<const Project> projects) {
  std::vector<LogSource> out;
  // Both server logs are listed whether or not they exist; a missing one yields nothing later in
  // scan_logs, which skips logs whose tail is empty.
  out.push_back({"nginx", logs / "nginx-error.log"});
  out.push_back({"mariadb", logs / "mariadb-error.log"});
  std::error_code ec;
  // A logs folder that cannot be listed adds no PHP logs; an error partway stops the loop and
  // keeps the entries found so far.
  for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (name.starts_with("php-") && name.ends_with("-error.log")) out.push_back({"php", it->path()});
  }
  for (const Project& project : projects) {
    out.push_back({"nginx", site_error_log_path(logs, project.name)});
    // The framework log is listed under both sources so that PHP rules as well as framework rules
    // scan it.
    if (auto framework = framework_log_candidates(project)) {
      out.push_back({"framework", *framework});
      out.push_back({"php", *framework});
    }
  }
  return out;
}

Result<std::vector<Finding>> scan_logs(const fs::path& logs, std::span<const Project> projects) {
  // The built-in rules are parsed afresh on every scan; an invalid set is the only failure.
  const RuleSet rules = TRY(parse_rule_set());
  std::vector<LoweredRule> lowered_rules;
  lowered_rules.reserve(rules.size());
  for (const Rule& rule : rules)
    lowered_rules.push_back(lowered(rule));

  std::vector<Finding> findings;
  for (const LogSource& source : log_sources(logs, projects)) {
    const std::string text = tail_log(source.path);
    // Empty text, whether from a missing or an empty log, skips every rule for this source.
    if (text.empty()) continue;
    LogLines log;
    fill_lines(log, text);
    for (const LoweredRule& rule : lowered_rules) {
      // Only rules naming this log's source run on it; e.g. a "mariadb" rule never reads an nginx
      // log.
      if (rule.rule->source != source.source) continue;
      std::uint64_t count = 0;
      std::string_view last;
      each_match(rule, log, [&](std::string_view line) {
        ++count;
        last = line;
      });
      if (count == 0) continue;
      // When the same rule has already matched in the same log path through an earlier entry of
      // log_sources, the counts are summed and the earlier finding's line and texts stay.
      const auto same = std::find_if(findings.begin(), findings.end(), [&](const Finding& f) {
        return f.rule == rule.rule->id && f.log == source.path;
      });
      if (same != findings.end()) {
        same->count += count;
        continue;
      }
      // The line shown is the last match, cut to kFindingLineChars scalar values; e.g. twelve
      // matching lines give count 12 and the twelfth line.
      findings.push_back(Finding{.rule = rule.rule->id,
                                 .severity = rule.rule->severity,
                                 .title = rule.rule->title,
                                 .explanation = rule.rule->explanation,
                                 .fix = rule.rule->fix,
                                 .log = source.path,
                                 .line = first_chars(last, kFindingLineChars),
                                 .count = count});
    }
  }
  sort_findings(findings);
  return findings;
}

void sort_findings(std::vector<Finding>& findings) {
  // A greater-than comparison puts Error before Warn before Info before Ok, and stable_sort keeps
  // the scan order within each severity.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return a.severity > b.severity;
  });
}

}  // namespace velnar
