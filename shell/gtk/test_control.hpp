#pragma once
// Test builds only: a control socket through which a test drives the running program's page from
// another process. Each connection sends one script (the body of an async function, as
// GtkShell::call_in_page takes it) and ends its sending side; the reply is the page bridge's
// envelope, {"ok":true,"value":V} or {"ok":false,"error":"text"}. Only processes of the same user
// are answered.

#ifdef VELNAR_TEST_BUILD

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell_result.hpp"

namespace velnar::platform::gtk {

class GtkShell;

// The variable that names the socket's path; without it no control socket exists.
inline constexpr const char* kTestControlVariable = "VELNAR_TEST_CONTROL";

// Listens on `socket` and answers on a thread of its own until the process ends. The page is the
// main window's.
[[nodiscard]] ShellStatus serve_test_control(const std::shared_ptr<GtkShell>& shell,
                                             const std::filesystem::path& socket);

// The other end: runs `script` in the program listening on `socket` and answers the envelope's
// text.
ShellResult<std::string> call_test_control(const std::filesystem::path& socket,
                                           std::string_view script,
                                           std::chrono::milliseconds timeout);

}  // namespace velnar::platform::gtk

#endif
