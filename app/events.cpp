#include "app/events.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>

namespace velnar {

namespace {

// Tested in this order at every position; the first that matches decides. "pass" comes last so
// that the longer words it begins are matched as themselves.
constexpr std::array<std::string_view, 8> kSecretKeywords = {
    "password", "passwd", "pwd", "secret", "token", "api_key", "apikey", "pass",
};

constexpr std::string_view kMask = "****";

bool is_value_end(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '&' || c == ',' || c == ';';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_option_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool keyword_at(std::string_view text, std::size_t p, std::string_view keyword) {
  if (text.size() - p < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (ascii_lower(text[p + i]) != keyword[i]) return false;
  }
  return true;
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] == ' ')
    ++at;
  return at;
}

// The part of the text to replace by the mask.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// The value that starts at `at`: between quotes (to the closing quote, or to the end when none
// follows), else up to the next value end. An empty value has nothing to mask.
std::optional<Span> value_at(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  if (at < n && (text[at] == '"' || text[at] == '\'') && at + 1 < n) {
    const std::size_t close = text.find(text[at], at + 1);
    const std::size_t end = close == std::string_view::npos ? n : close;
    if (end == at + 1) return std::nullopt;
    return Span{at + 1, end};
  }
  std::size_t end = at;
  while (end < n && !is_value_end(text[end]))
    ++end;
  if (end == at) return std::nullopt;
  return Span{at, end};
}

// Where the word holding position p begins.
std::size_t option_word_begin(std::string_view text, std::size_t p) {
  while (p > 0 && is_option_char(text[p - 1]))
    --p;
  return p;
}

// Whether the word holding position p is a command-line option ("--db-password", "-pwd").
bool in_option_word(std::string_view text, std::size_t p) {
  const std::size_t begin = option_word_begin(text, p);
  return begin < p && text[begin] == '-';
}

// A displayed command line quotes a whole argument that holds blanks ("-pa b", "--dbpass=a b"):
// when the quote before `word` opens it, the value from `at` runs to the closing quote.
std::optional<Span> quoted_argument_value(std::string_view text, std::size_t word, std::size_t at) {
  if (word == 0) return std::nullopt;
  const char quote = text[word - 1];
  if (quote != '"' && quote != '\'') return std::nullopt;
  const std::size_t close = text.find(quote, at);
  const std::size_t end = close == std::string_view::npos ? text.size() : close;
  if (end == at) return std::nullopt;
  return Span{at, end};
}

// "scheme://user:password@host": the password.
std::optional<Span> address_password_at(std::string_view text, std::size_t p) {
  if (text.substr(p, 3) != "://") return std::nullopt;
  const std::size_t begin = p + 3;
  std::size_t end = begin;
  while (end < text.size() && !is_blank(text[end]) && text[end] != '/' && text[end] != '?' &&
         text[end] != '#' && text[end] != '"' && text[end] != '\'') {
    ++end;
  }
  const std::size_t at = text.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t colon = text.substr(begin, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
  return Span{begin + colon + 1, begin + at};
}

// The programs that take their password glued to "-p".
constexpr std::array<std::string_view, 6> kGluedPasswordClients = {
    "mariadb", "mysql", "mariadb-dump", "mysqldump", "mariadb-admin", "mysqladmin",
};

// Whether the word ends one of those programs' names, with or without a folder before it and an
// ".exe" after it.
bool is_glued_password_client(std::string_view word) {
  while (!word.empty() && (word.front() == '"' || word.front() == '\''))
    word.remove_prefix(1);
  while (!word.empty() && (word.back() == '"' || word.back() == '\''))
    word.remove_suffix(1);
  if (const auto slash = word.find_last_of("/\\"); slash != std::string_view::npos) {
    word.remove_prefix(slash + 1);
  }
  std::string name;
  for (const char c : word)
    name.push_back(ascii_lower(c));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return std::ranges::find(kGluedPasswordClients, name) != kGluedPasswordClients.end();
}

// Whether the word at p is an argument of a MariaDB or MySQL client: such a program is named by
// an earlier word of the same line, with no ";", "|" or "&" between (which would start another
// command). Elsewhere "-p..." is an ordinary option ("-port 3000", "ls -pla").
bool follows_glued_password_client(std::string_view text, std::size_t p) {
  std::size_t end = p;
  while (end > 0) {
    const char c = text[end - 1];
    if (c == '\n' || c == '\r' || c == ';' || c == '|' || c == '&') return false;
    if (is_blank(c)) {
      --end;
      continue;
    }
    std::size_t begin = end;
    while (begin > 0 && !is_blank(text[begin - 1]) && text[begin - 1] != ';' &&
           text[begin - 1] != '|' && text[begin - 1] != '&') {
      --begin;
    }
    if (begin < end && is_glued_password_client(text.substr(begin, end - begin))) return true;
    end = begin;
  }
  return false;
}

// MariaDB's tools take the password glued to "-p" ("-psecret"); "-p" alone asks for it.
std::optional<Span> glued_password_at(std::string_view text, std::size_t p) {
  if (text.substr(p, 2) != "-p") return std::nullopt;
  if (p + 2 < text.size() && text[p + 2] == '-') return std::nullopt;
  if (!follows_glued_password_client(text, p)) return std::nullopt;
  if (p == 0 || is_blank(text[p - 1])) return value_at(text, p + 2);
  return quoted_argument_value(text, p, p + 2);
}

std::optional<Span> keyword_value_at(std::string_view text, std::size_t p) {
  for (const std::string_view keyword : kSecretKeywords) {
    if (!keyword_at(text, p, keyword)) continue;
    const std::size_t after = p + keyword.size();
    const std::size_t sep = skip_spaces(text, after);
    if (sep < text.size() && (text[sep] == ':' || text[sep] == '=')) {
      // "--dbpass= --dbhost=x": an option given empty; the next argument is no value of it.
      if (text[sep] == '=' && sep == after && in_option_word(text, p)) {
        if (auto quoted = quoted_argument_value(text, option_word_begin(text, p), sep + 1)) {
          return quoted;
        }
        return value_at(text, sep + 1);
      }
      return value_at(text, skip_spaces(text, sep + 1));
    }
    // "--password secret": an option whose name ends in the keyword, a blank, then its value
    // (a following "--option" is not a value).
    if (sep > after && sep < text.size() && text[sep] != '-' && in_option_word(text, p)) {
      return value_at(text, sep);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Span> secret_at(std::string_view text, std::size_t p) {
  if (auto span = address_password_at(text, p)) return span;
  if (auto span = glued_password_at(text, p)) return span;
  return keyword_value_at(text, p);
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  while (p < text.size()) {
    if (const auto span = secret_at(text, p)) {
      out.append(text.substr(p, span->begin - p));
      out.append(kMask);
      p = span->end;
    } else {
      out.push_back(text[p]);
      ++p;
    }
  }
  return out;
}

Status insert_event(Db& db, EventLevel level, std::string_view source, std::string_view code,
                    std::optional<std::string_view> detail) {
  std::optional<std::string> masked;
  if (detail) masked = redact_secrets(*detail);
  TRY(db.execute("INSERT INTO events (level, source, code, detail) VALUES (?1, ?2, ?3, ?4)",
                 enum_text(level), source, code, masked));
  return ok();
}

void log_event(AppState& state, EventLevel level, std::string_view source, std::string_view code,
               std::optional<std::string_view> detail) {
  auto db = db_lock(state);
  if (!db) return;
  (void)insert_event(**db, level, source, code, detail);
}

Result<Event> event_from_row(const Row& row) {
  Event e;
  e.id = TRY(row.get<std::int64_t>(0));
  e.created_at = TRY(row.get<std::string>(1));
  e.level = TRY(row.get<std::string>(2));
  e.source = TRY(row.get<std::string>(3));
  e.code = TRY(row.get<std::string>(4));
  e.detail = TRY(row.get<std::optional<std::string>>(5));
  return e;
}

Status prune_events(Db& db) {
  TRY(db.execute(
      "DELETE FROM events WHERE id <= (SELECT id FROM events ORDER BY id DESC LIMIT 1 OFFSET ?1)",
      kEventsKept));
  return ok();
}

Result<std::vector<Event>> query_recent_events(Db& db, std::int64_t limit) {
  return db.query_rows(
      "SELECT id, created_at, level, source, code, detail\n"
      "         FROM events ORDER BY id DESC LIMIT ?1",
      event_from_row, limit);
}

Result<std::vector<Event>> load_recent_events(AppState& state, std::int64_t limit) {
  auto db = TRY(db_lock(state));
  return query_recent_events(*db, limit);
}

nlohmann::ordered_json serialize_event(const Event& e) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = e.id;
  out["createdAt"] = e.created_at;
  out["level"] = e.level;
  out["source"] = e.source;
  out["code"] = e.code;
  out["detail"] = e.detail ? nlohmann::ordered_json(*e.detail) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace velnar
