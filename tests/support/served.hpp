#pragma once
// What the running stack serves: a page of the local root site, and the workers of a PHP pool.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "components/runtimes.hpp"
#include "services/php_pool.hpp"
#include "services/ports.hpp"
#include "tests/support/processes.hpp"

namespace velnar::test {

// http://127.0.0.1:<port><path> as the local root site (Host: localhost), through curl.
inline RunResult local_page(std::uint16_t port, const std::string& path) {
  return run({"/usr/bin/curl", "-sS", "--max-time", "20", "-H", "Host: localhost",
              "http://127.0.0.1:" + std::to_string(port) + path});
}

// The workers of this runtime listening on its pool's ports.
inline std::set<std::uint32_t> pool_workers(AppState& state, const InstalledComponent& php) {
  std::set<std::uint32_t> pids;
  for (const std::uint16_t port : php_pool_ports(state, php.version)) {
    for (const PortOwner& owner : port_owners(state, port).value_or(std::vector<PortOwner>{})) {
      if (is_worker_of(owner, php)) pids.insert(owner.pid);
    }
  }
  return pids;
}

}  // namespace velnar::test
