#include "platform/json.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/clip.hpp"

namespace velnar::platform {

namespace {

using Json = nlohmann::json;

// Builds the value from the parser's events. Nesting is counted as containers open, so the bound
// holds before any value exists that a recursive copy or comparison could walk too deep; keys are
// checked against the object they go into, which is how a repeat is seen.
class StrictBuilder {
 public:
  StrictBuilder(Json& root, std::size_t max_depth) : m_root(root), m_max_depth(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
    return put(value);
  }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(std::move(value)); }

  bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }
  bool end_array() { return close(); }

  bool key(Json::string_t& key) {
    auto& object = *m_open.back().value->get_ptr<Json::object_t*>();
    auto [slot, added] = object.try_emplace(key);
    if (!added) m_repeated.push_back({path(), key});
    // A repeated key's value replaces the first one, as the parser's own reading does.
    m_slot = &slot->second;
    m_slot_name = std::move(key);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Json::exception& error) {
    // The parser quotes the token it last read, which may be as long as the text.
    m_error = clip_text(error.what());
    return false;
  }

  std::string& error() { return m_error; }
  std::vector<RepeatedKey>& repeated() { return m_repeated; }

 private:
  struct Open {
    Json* value;
    std::string name;  // its key or position in the container that holds it
  };

  // Where the next value goes, and its name there.
  std::pair<Json*, std::string> place() {
    if (m_open.empty()) return {&m_root, {}};
    Json& parent = *m_open.back().value;
    if (parent.is_array()) {
      auto& array = *parent.get_ptr<Json::array_t*>();
      std::string position = fmt::format("{}", array.size());
      array.emplace_back();
      return {&array.back(), std::move(position)};
    }
    return {m_slot, std::move(m_slot_name)};
  }

  template <class V>
  bool put(V&& value) {
    *place().first = Json(std::forward<V>(value));
    return true;
  }

  bool open(Json::value_t type) {
    if (m_open.size() >= m_max_depth) {
      m_error = fmt::format("nested deeper than {} levels", kJsonMaxDepth);
      return false;
    }
    auto [target, name] = place();
    *target = Json(type);
    m_open.push_back({target, std::move(name)});
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }

  std::vector<std::string> path() const {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < m_open.size(); ++i)
      out.push_back(m_open[i].name);
    return out;
  }

  Json& m_root;
  std::size_t m_max_depth;
  std::vector<Open> m_open;
  Json* m_slot = nullptr;
  std::string m_slot_name;
  std::vector<RepeatedKey> m_repeated;
  std::string m_error;
};

}  // namespace

std::expected<JsonDocument, std::string> parse_json(std::string_view text,
                                                    std::size_t envelope_levels) {
  auto root = std::make_shared<Json>();
  StrictBuilder builder(*root, kJsonMaxDepth + envelope_levels);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text, &builder);
  } catch (const Json::exception& e) {  // the builder's own storage, e.g. an oversized container
    return std::unexpected(std::string(e.what()));
  }
  if (!parsed) {
    std::string error = std::move(builder.error());
    return std::unexpected(error.empty() ? std::string("the JSON text was not read") : error);
  }
  return JsonDocument{std::move(root), std::move(builder.repeated())};
}

std::optional<JsonDocument> JsonDocument::member(std::string_view key) const {
  if (!value->is_object()) return std::nullopt;
  const auto found = value->find(key);
  if (found == value->end()) return std::nullopt;
  JsonDocument part;
  // Shares the whole value: the member lives as long as any part of it is held.
  part.value = std::shared_ptr<const Json>(value, &*found);
  for (const RepeatedKey& repeat : repeated) {
    if (repeat.path.empty() || repeat.path.front() != key) continue;
    part.repeated.push_back({{repeat.path.begin() + 1, repeat.path.end()}, repeat.key});
  }
  return part;
}

std::string dump_json(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> dump_json_strict(const nlohmann::ordered_json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::type_error&) {
    return std::nullopt;
  }
}

}  // namespace velnar::platform
