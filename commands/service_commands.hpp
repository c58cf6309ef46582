#pragma once
// The service commands: the wire values of their arguments and their bodies.

#include <array>
#include <string_view>
#include <utility>

#include "app/error.hpp"
#include "app/state.hpp"
#include "commands/command.hpp"
#include "commands/json_args.hpp"
#include "services/operations.hpp"

namespace velnar {

template <>
struct ChoiceTexts<ServiceTarget> {
  static constexpr std::array values = {
      std::pair{std::string_view("nginx"), ServiceTarget::Nginx},
      std::pair{std::string_view("mariadb"), ServiceTarget::Mariadb},
      std::pair{std::string_view("all"), ServiceTarget::All},
  };
};

template <>
struct ChoiceTexts<ServiceAction> {
  static constexpr std::array values = {
      std::pair{std::string_view("start"), ServiceAction::Start},
      std::pair{std::string_view("stop"), ServiceAction::Stop},
      std::pair{std::string_view("restart"), ServiceAction::Restart},
  };
};

// service_action: runs the action on the worker pool under the operation lock.
[[nodiscard]] Status service_action(AppState& state, ServiceTarget target, ServiceAction action);

}  // namespace velnar
