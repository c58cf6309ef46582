/*
 * Turns a failed desktop open into the error the user sees: NotFound naming the missing handler
 * and the target, or Internal carrying the opener's text.
 */
#include "app/opener_error.hpp"

#include <fmt/format.h>

namespace velnar {

namespace {

constexpr std::string_view kNoBrowser = "bu adresi açacak bir tarayıcı: {}";
constexpr std::string_view kNoFileManager = "bu klasörü açacak bir dosya yöneticisi: {}";

}  // namespace

AppError opener_error(const platform::ShellError& error, OpenedThing what,
                      std::string_view target) {
  if (!error.no_handler) return AppError::internal(error.message);
  const std::string_view text = what == OpenedThing::Address ? kNoBrowser : kNoFileManager;
  // The format text is chosen at run time, so fmt::runtime replaces the compile-time format check.
  return AppError::not_found(fmt::format(fmt::runtime(text), target));
}

Status opened_or_error(const platform::ShellStatus& status, OpenedThing what,
                       std::string_view target) {
  if (!status) return fail(opener_error(status.error(), what, target));
  return ok();
}

}  // namespace velnar
