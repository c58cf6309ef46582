// velnar-ui-bridge: see tests/support/tools/ui_bridge.hpp.
//
//   velnar-ui-bridge [--debian-servers] [--packages] [--update-feed] [--files DIR]
//
// --debian-servers puts copies of Debian's nginx, php-cgi and MariaDB into the home, on free ports,
// and installs the distribution's Composer (when the package archive can be reached);
// --packages makes the core install from the stack's fixture packages (tests/support/
// stack_packages.hpp) on a loopback server instead of the publishers, Composer from the
// distribution's files put in its download cache beforehand (left out of the manifest when the
// archive cannot be reached), with the services and the
// packaged PHP versions' pools on free ports; --update-feed gives the core a signed HTTPS update
// feed on the loopback address (tests/support/update_fixture.hpp) and the installation layout of
// a version 0.2.0, steered through POST /__test/update-feed; --files serves DIR in place of the
// embedded page. The first line on standard output is
// {"port": P, "token": T}; the bridge runs until SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "components/installer.hpp"
#include "tests/support/distribution_composer.hpp"
#include "tests/support/headless_core.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/stack_packages.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tools/ui_bridge.hpp"
#include "tests/support/update_fixture.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: velnar-ui-bridge [--debian-servers] [--packages] [--update-feed] "
               "[--files DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velnar;
  test::UiBridgeOptions options;
  bool debian_servers = false;
  bool packages = false;
  bool update_feed = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--debian-servers") == 0) {
      debian_servers = true;
    } else if (std::strcmp(argv[i], "--packages") == 0) {
      packages = true;
    } else if (std::strcmp(argv[i], "--update-feed") == 0) {
      update_feed = true;
    } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      options.files = argv[++i];
    } else {
      return usage();
    }
  }

  // The signals wait for the thread below; every other thread leaves them alone.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto core = test::start_headless_core();
  if (!core) {
    std::fprintf(stderr, "velnar-ui-bridge: %s\n", core.error().c_str());
    return 1;
  }
  // Lives as long as the process: the core asks it whenever a check or an installation runs.
  std::unique_ptr<test::UpdateFeed> feed;
  std::unique_ptr<test::TempDir> feed_dir;
  if (update_feed) {
    feed_dir = std::make_unique<test::TempDir>();
    feed = std::make_unique<test::UpdateFeed>(feed_dir->path());
    // Read by the core at its first update command; set before any command runs.
    setenv("VELNAR_TEST_UPDATER", feed->config_file().c_str(), 1);
    options.update_feed = [served = feed.get()](const std::string& request) {
      const auto body = nlohmann::json::parse(request, nullptr, false);
      if (!body.is_object()) return std::string(R"({"error":"not a JSON object"})");
      if (body.contains("status")) {
        served->fail_feed(body["status"].get<int>());
      } else if (!body.contains("offer") || body["offer"].is_null()) {
        served->offer_nothing();
      } else {
        served->offer(body["offer"].get<std::string>(), body.value("program", "#!/bin/sh\nexit 1\n"),
                      body.contains("notes") ? std::optional<std::string>(body["notes"].get<std::string>())
                                             : std::nullopt,
                      body.value("padding", std::size_t{0}),
                      std::chrono::milliseconds(body.value("pieceDelay", 0)));
      }
      return std::string("null");
    };
  }
  // The servers' ports are free ones of this core's own, whatever it serves: the overview, the
  // doctor and the tray read who listens on them, and the default 80, 443 and 3306 may be held by
  // any program on the machine.
  {
    const std::uint16_t first = test::free_port_block(3);
    test::set_service_ports(*core->state, first, static_cast<std::uint16_t>(first + 1),
                            static_cast<std::uint16_t>(first + 2));
  }
  // Lives as long as the process: the core downloads from it whenever asked.
  std::unique_ptr<test::LoopbackHttpServer> package_server;
  if (packages) {
    if (!test::debian_servers_present()) {
      std::fprintf(stderr, "velnar-ui-bridge: Debian's servers to package are missing\n");
      return 1;
    }
    package_server = std::make_unique<test::LoopbackHttpServer>();
    test::serve_stack_packages(*package_server);
    std::string why;
    std::optional<std::string> unseeded;
    if (const auto composer = test::distribution_composer(why)) {
      unseeded = test::seed_composer_debs(*composer, download_cache_dir(core->state->paths));
    } else {
      unseeded = why;
    }
    if (unseeded) {
      std::fprintf(stderr, "velnar-ui-bridge: the stack comes without Composer: %s\n",
                   unseeded->c_str());
    }
    const auto manifest = core->state->paths.app_data / "test-components.json";
    test::write_file(manifest, test::stack_manifest(*package_server, false, !unseeded));
    // Read by the core whenever it loads its manifest; set before any command runs.
    setenv("VELNAR_TEST_MANIFEST", manifest.c_str(), 1);
    // Anywhere in the pool range: the reservation keeps the two pools apart, and apart from
    // those of the other bridges the browser tests run at once.
    (void)test::put_pool_on_free_ports(*core->state, test::kPackagedPhp);
    (void)test::put_pool_on_free_ports(*core->state, test::kSecondPackagedPhp);
  }
  if (debian_servers) {
    if (!test::debian_servers_present()) {
      std::fprintf(stderr, "velnar-ui-bridge: Debian's nginx, php-cgi and MariaDB are missing\n");
      return 1;
    }
    const Paths& paths = core->state->paths;
    (void)test::add_debian_nginx(paths);
    (void)test::add_debian_php(paths);
    (void)test::add_debian_mariadb(paths);
    // The project screens run Composer in a project: the one Velnar installs.
    if (const auto why = test::install_distribution_composer(paths)) {
      std::fprintf(stderr, "velnar-ui-bridge: no Composer: %s\n", why->c_str());
    }
    (void)test::put_pool_on_free_ports(*core->state, test::kPhpVersion);
  }

  auto bridge = test::UiBridge::start(std::move(*core), std::move(options));
  if (!bridge) {
    std::fprintf(stderr, "velnar-ui-bridge: %s\n", bridge.error().c_str());
    return 1;
  }
  const std::string first_line =
      test::dump_json(nlohmann::json{{"port", (*bridge)->port()}, {"token", (*bridge)->token()}});
  std::printf("%s\n", first_line.c_str());
  std::fflush(stdout);

  // Ends the bridge on a signal; the process leaves with _Exit below, never joining it.
  std::thread waiter([signals, running = bridge->get()] {
    int signal = 0;
    sigwait(&signals, &signal);
    running->stop();
  });
  (*bridge)->run();
  std::fflush(stdout);
  // Commands may still be running on the worker pool: leave without waiting for them.
  std::_Exit(0);
}
