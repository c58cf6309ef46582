#pragma once
// The command table's entries. A command is declared once, in one line of a table:
//
//   command<"get_project", RunMode::Inline, &get_project, "state", "id">()
//
// name, way of running, body, and the argument keys in reading order. The body's parameter types
// are the argument schema: after an optional leading `const CommandContext&`, one parameter per
// key,
//   - `T&` (non-const reference) under the key "state": the managed state T, looked up in the
//     shell, never read from JSON;
//   - any type with a JsonArg reader (app/json_reader.hpp), by value or const reference.
// The body returns Result<T>, or T when it cannot fail; T is void (sent as null), bool, an
// integer, std::string, std::optional<std::string> (null when none), std::vector<std::string>,
// or nlohmann::json / nlohmann::ordered_json built by the module's own serialiser. An AppError is
// sent as {code, detail}.
//
// The checks that need no running program are made by the compiler: name length 8 to 21 bytes,
// one non-empty, distinct key per parameter, "state" exactly for the managed-state parameters, a
// reader for every argument type, and (command_names_distinct) one entry per name in a table.
//
// This header is for the .cpp files that define tables; they include <nlohmann/json.hpp> for the
// result types they use.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/error.hpp"
#include "app/json_reader.hpp"
#include "platform/invoke.hpp"

namespace velnar {

enum class RunMode {
  Inline,  // answered inside the dispatcher, on the calling thread
  Sync,    // run on the calling thread, reply before the dispatcher returns
  Async,   // run as a task on the worker pool; the dispatcher returns at once
};

// What a body gets besides its arguments: the application handle of the window that sent the call
// (managed state, events, windows, tray, opener, dialogs), the command's name and that window's
// label.
struct CommandContext {
  platform::AppHandle app;
  std::string_view command;
  std::string window;
};

struct CommandEntry {
  std::string_view name;
  RunMode mode;
  // Reads the arguments, runs the body, replies. Runs on the thread the dispatcher chose.
  void (*run)(platform::InvokeMessage& message);
  std::span<const std::string_view> keys;
};

template <std::size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString(const char (&text)[N]) {  // NOLINT: implicit, for template arguments
    std::copy_n(text, N, chars);
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  constexpr std::size_t size() const { return N - 1; }
};

inline constexpr std::size_t kMinCommandName = 8;
inline constexpr std::size_t kMaxCommandName = 21;

namespace command_detail {

// Replies (dispatcher.cpp).
void reply_json(const platform::InvokeResolver& resolver, std::string json_text);
void reply_error(const platform::InvokeResolver& resolver, const AppError& error);
void reply_arg_error(const platform::InvokeResolver& resolver, std::string_view command,
                     std::string_view key, const std::string& error);
void reply_state_missing(const platform::InvokeResolver& resolver, std::string_view command);

// The JSON text of a result.
std::string to_json_text(bool value);
std::string to_json_text(std::int64_t value);
std::string to_json_text(std::int32_t value);
std::string to_json_text(std::uint32_t value);
std::string to_json_text(std::uint64_t value);
std::string to_json_text(const std::string& value);
std::string to_json_text(const std::optional<std::string>& value);
std::string to_json_text(const std::vector<std::string>& value);
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

// The value under `key`, or the key lookup's error text.
ArgResult<const nlohmann::json*> required_value(std::string_view command, std::string_view key,
                                                const platform::InvokeBody& body);
// The value under `key`; none when the key is absent, the value null, or the body no JSON object.
const nlohmann::json* optional_value(std::string_view key, const platform::InvokeBody& body);

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Return = R;
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <class Tuple>
struct HasContext : std::false_type {};
template <class First, class... Rest>
struct HasContext<std::tuple<First, Rest...>> : std::is_same<First, const CommandContext&> {};

template <class Tuple>
struct DropFirst {
  using type = std::tuple<>;
};
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};

// The argument parameters of a body (without the context).
template <auto Body>
using BodyArgs =
    std::conditional_t<HasContext<typename Signature<decltype(Body)>::Params>::value,
                       typename DropFirst<typename Signature<decltype(Body)>::Params>::type,
                       typename Signature<decltype(Body)>::Params>;

template <class P>
inline constexpr bool kIsState =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using value_type = T;
};

template <class T>
concept Readable = requires(const nlohmann::json& value) {
  { JsonArg<T>::read(value) } -> std::same_as<ArgResult<T>>;
};

template <class P>
consteval bool param_readable() {
  using T = std::remove_cvref_t<P>;
  if constexpr (kIsState<P>) {
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return Readable<typename IsOptional<T>::value_type>;
  } else {
    return Readable<T>;
  }
}

// Storage for one argument while the others are read.
template <class P>
using Slot = std::conditional_t<kIsState<P>, std::remove_reference_t<P>*,
                                std::optional<std::remove_cvref_t<P>>>;

template <class Params>
struct Slots;
template <class... P>
struct Slots<std::tuple<P...>> {
  using type = std::tuple<Slot<P>...>;
};

// Reads one argument into its slot; on failure replies the error and returns false.
template <class P>
bool read_arg(std::string_view command, std::string_view key, platform::InvokeMessage& message,
              Slot<P>& slot) {
  using T = std::remove_cvref_t<P>;
  if constexpr (kIsState<P>) {
    slot = message.app.try_state<std::remove_reference_t<P>>();
    if (slot == nullptr) reply_state_missing(message.resolver, command);
    return slot != nullptr;
  } else if constexpr (IsOptional<T>::value) {
    const nlohmann::json* value = optional_value(key, message.body);
    if (value == nullptr) {
      slot.emplace();
      return true;
    }
    auto read = JsonArg<typename IsOptional<T>::value_type>::read(*value);
    if (!read) {
      reply_arg_error(message.resolver, command, key, read.error());
      return false;
    }
    slot.emplace(std::move(*read));
    return true;
  } else {
    auto value = required_value(command, key, message.body);
    if (!value) {
      reply_arg_error(message.resolver, command, key, value.error());
      return false;
    }
    auto read = JsonArg<T>::read(**value);
    if (!read) {
      reply_arg_error(message.resolver, command, key, read.error());
      return false;
    }
    slot.emplace(std::move(*read));
    return true;
  }
}

template <class P, class S>
decltype(auto) take(S& slot) {
  if constexpr (kIsState<P>) {
    return static_cast<P>(*slot);
  } else {
    return std::move(*slot);
  }
}

template <class R>
void reply_value(const platform::InvokeResolver& resolver, R&& value) {
  reply_json(resolver, to_json_text(std::forward<R>(value)));
}

template <class T>
void reply_result(const platform::InvokeResolver& resolver, Result<T>& result) {
  if (!result) {
    reply_error(resolver, result.error());
  } else if constexpr (std::is_void_v<T>) {
    reply_json(resolver, "null");
  } else {
    reply_value(resolver, *result);
  }
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, AppError>> : std::true_type {};

template <FixedString Name, auto Body, FixedString... Keys>
void run_command(platform::InvokeMessage& message) {
  using Params = BodyArgs<Body>;
  using SlotTuple = typename Slots<Params>::type;
  constexpr std::array<std::string_view, sizeof...(Keys)> keys = {Keys.view()...};
  constexpr std::string_view name = Name.view();

  SlotTuple slots;
  const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Reading order is the table's order; the first failure ends the command.
    return (read_arg<std::tuple_element_t<I, Params>>(name, keys[I], message, std::get<I>(slots)) &&
            ...);
  }
  (std::make_index_sequence<sizeof...(Keys)>{});
  if (!read) return;

  auto call = [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    if constexpr (HasContext<typename Signature<decltype(Body)>::Params>::value) {
      const CommandContext context{message.app, name, message.window};
      return Body(context, take<std::tuple_element_t<I, Params>>(std::get<I>(slots))...);
    } else {
      return Body(take<std::tuple_element_t<I, Params>>(std::get<I>(slots))...);
    }
  };
  using Return = typename Signature<decltype(Body)>::Return;
  auto sequence = std::make_index_sequence<sizeof...(Keys)>{};
  if constexpr (std::is_void_v<Return>) {
    call(sequence);
    reply_json(message.resolver, "null");
  } else if constexpr (IsResult<Return>::value) {
    Return result = call(sequence);
    reply_result(message.resolver, result);
  } else {
    reply_value(message.resolver, call(sequence));
  }
}

template <FixedString... Keys>
inline constexpr std::array<std::string_view, sizeof...(Keys)> kKeys = {Keys.view()...};

template <FixedString... Keys>
consteval bool keys_distinct() {
  constexpr std::array<std::string_view, sizeof...(Keys)> keys = {Keys.view()...};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

template <class Params, FixedString... Keys>
consteval bool state_keys_match() {
  constexpr std::array<std::string_view, sizeof...(Keys)> keys = {Keys.view()...};
  return []<std::size_t... I>(std::index_sequence<I...>, const auto& k) {
    return (((k[I] == "state") == kIsState<std::tuple_element_t<I, Params>>)&&...);
  }
  (std::make_index_sequence<sizeof...(Keys)>{}, keys);
}

template <class Params>
consteval bool all_readable() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (param_readable<std::tuple_element_t<I, Params>>() && ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Params>>{});
}

template <class R>
consteval bool reply_type_ok() {
  if constexpr (IsResult<R>::value) {
    return reply_type_ok<typename R::value_type>();
  } else if constexpr (std::is_void_v<R>) {
    return true;
  } else {
    return requires(const R& value) {
      to_json_text(value);
    };
  }
}

}  // namespace command_detail

// One entry of a command table.
template <FixedString Name, RunMode Mode, auto Body, FixedString... Keys>
consteval CommandEntry command() {
  using namespace command_detail;
  using Params = BodyArgs<Body>;
  static_assert(Name.size() >= kMinCommandName && Name.size() <= kMaxCommandName,
                "a command name is 8 to 21 bytes long");
  static_assert(std::tuple_size_v<Params> == sizeof...(Keys),
                "one argument key per body parameter (after the context)");
  static_assert(((Keys.size() > 0) && ...), "argument keys are not empty");
  static_assert(keys_distinct<Keys...>(), "argument keys are distinct");
  static_assert(state_keys_match<Params, Keys...>(),
                "the key \"state\" goes with a managed-state parameter (T&), and only there");
  static_assert(all_readable<Params>(), "every argument type has a JsonArg reader");
  static_assert(reply_type_ok<typename Signature<decltype(Body)>::Return>(),
                "the body's result has a JSON form");
  return CommandEntry{Name.view(), Mode, &run_command<Name, Body, Keys...>, kKeys<Keys...>};
}

// For static_assert over a table.
template <std::size_t N>
consteval bool command_names_distinct(const std::array<CommandEntry, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (table[i].name == table[j].name) return false;
    }
  }
  return true;
}

}  // namespace velnar
