#include "program/entry.hpp"

namespace velnar {

namespace {

// The helper's status when the hosts file could not be written.
constexpr int kHelperWriteFailed = 5;

}  // namespace

LaunchMode launch_mode(std::span<const std::string> args) {
  return args.size() >= 2 && args[1] == kHostsHelperArg ? LaunchMode::HostsHelper
                                                        : LaunchMode::Desktop;
}

int run_hosts_helper_mode(std::span<const std::string>) {
  // This build carries no hosts-file writer: the helper reports the write as failed and touches
  // nothing, so its caller sees an elevation error instead of a file left half done.
  return kHelperWriteFailed;
}

}  // namespace velnar
