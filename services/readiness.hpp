#pragma once
// The wait after a server start (the started child comes to listen, ends, or runs out of time;
// the same rule serves nginx, MariaDB and every PHP worker) and the failure of a stop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "platform/process.hpp"

namespace velnar {

// How often the waits ask once they have waited a while.
inline constexpr std::chrono::milliseconds kReadyPoll{200};
// The shortest pause of a wait. Servers are mostly ready (and stops done) within milliseconds; a
// wait that first slept its full interval would add that interval to every start, and a start of
// the whole stack waits several times in a row.
inline constexpr std::chrono::milliseconds kFirstPoll{5};

// The pause of a wait that has lasted `waited`: a sixteenth of it, at least kFirstPoll and at
// most `cap`. A quick server is noticed within milliseconds, a slow one is asked ever more rarely,
// and none is noticed later than a sixteenth of its own start time after it got ready (a look at
// the listeners while none is there costs a fraction of a millisecond).
std::chrono::milliseconds poll_pause(std::chrono::steady_clock::duration waited,
                                     std::chrono::milliseconds cap);

// None once `listening` answers true. Otherwise the reason, when the child ended first
// ("süreç beklenmedik şekilde kapandı (çıkış kodu {})", the code as the shell shows it; a failed
// question counts as still running) or `limit` passed ("{} saniye içinde hazır olmadı"). Asks
// after each poll_pause up to `poll`, and at once when the child ends.
std::optional<std::string> wait_until_ready(platform::Child& child,
                                            const std::function<bool()>& listening,
                                            std::chrono::seconds limit,
                                            std::chrono::milliseconds poll = kReadyPoll);

// Asks `done` after each poll_pause up to `poll` until it answers true (true) or `limit` passes
// (false): the wait after a stop or a reload signal, where there is no child of ours to watch.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll);

// The failure of a stop after which one of our own processes still holds the server's port:
// ServiceFailed {service, "port {} hâlâ Velnar süreci tarafından tutuluyor"}.
AppError port_still_held_error(std::string_view service, std::uint16_t port);

}  // namespace velnar
