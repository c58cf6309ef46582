/*
 * Exercises the doctor's individual checks. Each check is a function from already gathered facts
 * to a Check, which carries an id, severity, detail and optional action id, or to an empty result
 * when there is nothing to say. The facts include service statuses, hosts text, projects,
 * certificate status, free bytes, command output and environment lookups. Inputs that cost a read,
 * such as the project list and the certificate status, come in as callbacks. Several tests count
 * those calls to show when they are skipped. The last test folds checks and log findings into a
 * worst severity and a JSON reply.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "doctor/doctor.hpp"
#include "platform/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;

// Builds a Check in its field order: id, severity, detail, action. Checks that offer no action
// expect the default empty action.
Check expect_check(std::string id, Severity severity, std::string detail,
                   std::optional<std::string> action = std::nullopt) {
  return Check{std::move(id), severity, std::move(detail), std::move(action)};
}

// exe stays empty; the details expected below name an owner by name and PID only.
PortOwner owner(std::optional<std::string> name, std::uint32_t pid, OwnerKind kind) {
  return PortOwner{.name = std::move(name), .exe = std::nullopt, .pid = pid, .kind = kind};
}

// Fields not passed keep their defaults, so port_error, ssl_port and ssl_owners stay unset unless
// a test assigns them.
ServiceStatus status(ServiceId id, std::uint16_t port, ServiceState state,
                     std::vector<PortOwner> owners = {}) {
  ServiceStatus out;
  out.id = id;
  out.port = port;
  out.state = state;
  out.owners = std::move(owners);
  return out;
}

// port_checks gives one check per status: port_http for Nginx and port_db for MariaDB. A conflict
// is an Error only when an owner other than ours holds the port, with the detail "port · name (PID
// n)". A conflict held only by us, a running service and a missing component are all Ok with the
// bare port. A blocked port is an Error that names no owner.
TEST(DoctorChecks, MainPorts) {
  const PortOwner ours = owner("nginx", 100, OwnerKind::Velnar);
  struct Case {
    ServiceStatus status;
    Check expected;
  };
  // A stopped service whose port_error is set: the check becomes an Error whose detail is that
  // error's own text.
  ServiceStatus privileged = status(ServiceId::Nginx, 80, ServiceState::Stopped);
  privileged.port_error = AppError::port_privileged(80);
  const Case cases[] = {
      {status(ServiceId::Nginx, 80, ServiceState::PortConflict,
              {owner("System", 4, OwnerKind::HttpSys)}),
       expect_check("port_http", Severity::Error, "80 · System (PID 4)", "settings_ports")},
      // The first owner that is not ours is named; "?" when its name is unknown.
      {status(ServiceId::Nginx, 8080, ServiceState::PortConflict,
              {ours, owner(std::nullopt, 77, OwnerKind::Other), owner("x", 78, OwnerKind::Other)}),
       expect_check("port_http", Severity::Error, "8080 · ? (PID 77)", "settings_ports")},
      {status(ServiceId::Nginx, 80, ServiceState::PortConflict, {ours}),
       expect_check("port_http", Severity::Ok, "80")},
      {status(ServiceId::Mariadb, 3306, ServiceState::PortBlocked),
       expect_check("port_db", Severity::Error, "3306", "settings_ports")},
      {status(ServiceId::Mariadb, 3306, ServiceState::Running, {ours}),
       expect_check("port_db", Severity::Ok, "3306")},
      {status(ServiceId::Mariadb, 3306, ServiceState::NotInstalled),
       expect_check("port_db", Severity::Ok, "3306")},
      // Linux: a low port nginx may not bind is a missing right, not another program.
      {privileged, expect_check("port_http", Severity::Error,
                                "port 80 için yönetici izni gerekiyor. Ayarlar ekranında 1024 "
                                "veya üstü bir port seçin, izin gerekmez",
                                "settings_ports")},
  };
  for (const Case& c : cases) {
    int asked = 0;
    // The callback counts its calls; the comma expression bumps the counter and still answers
    // true.
    const auto checks = port_checks(std::span(&c.status, 1), [&] { return ++asked, true; });
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0], c.expected);
    EXPECT_EQ(asked, 0);  // no HTTPS port: the projects are not loaded
  }
}

// Once ssl_port is set, a third check, port_https, appears. Our own first owner is passed over and
// caddy is named. The severity follows the callback: Error when it answers true, Info when false.
TEST(DoctorChecks, ForeignProgramOnTheHttpsPort) {
  std::vector<ServiceStatus> statuses = {status(ServiceId::Nginx, 80, ServiceState::Stopped),
                                         status(ServiceId::Mariadb, 3306, ServiceState::Stopped)};
  statuses[0].ssl_port = 443;
  statuses[0].ssl_owners = {owner("nginx", 1, OwnerKind::Velnar), owner("caddy", 9, OwnerKind::Other)};
  // Run twice, once with the callback answering that no project uses HTTPS and once that one does.
  for (const bool https : {false, true}) {
    const auto checks = port_checks(statuses, [&] { return https; });
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[2], expect_check("port_https", https ? Severity::Error : Severity::Info,
                                      "443 · caddy (PID 9)", "settings_ports"));
  }
  statuses[0].ssl_owners.pop_back();
  // With only our own owner left on 443, no HTTPS check is made.
  EXPECT_EQ(port_checks(statuses, [] { return true; }).size(), 2u);
}

// name is the domain up to its first dot, so "a.test" gives "a". With no dot, find yields npos and
// the whole domain is kept.
Project project(const std::string& domain, bool https = false) {
  Project out;
  out.name = domain.substr(0, domain.find('.'));
  out.domain = domain;
  out.https_enabled = https;
  return out;
}

// exists is always true here; only trust, thumbprint and path vary.
CaStatus ca_status(bool trusted, const std::string& thumbprint, const fs::path& path) {
  return CaStatus{.exists = true, .trusted = trusted, .thumbprint = thumbprint, .path = path};
}

// Only lines inside the marked block count, and domains must match letter case. Found domains are
// counted in the detail. Missing ones are listed comma-separated with the sync_hosts action. A
// read failure is an Error whose detail is the path, a colon and the reason.
TEST(DoctorChecks, HostsFile) {
  const std::string block =
      "127.0.0.1 localhost\n# >>> Velnar — bu bölüm Velnar tarafından yönetilir\n"
      "127.0.0.1 a.test\n127.0.0.1 B.test\n# <<< Velnar\n127.0.0.1 b.test\n";
  const fs::path hosts = "/etc/hosts";
  // Passes the block as text already read, so no file is touched.
  const auto run = [&](std::vector<Project> projects) {
    return hosts_check(hosts, Result<std::string>(block), projects);
  };
  EXPECT_EQ(run({}), expect_check("hosts", Severity::Ok, "0 alan adı"));
  EXPECT_EQ(run({project("a.test")}), expect_check("hosts", Severity::Ok, "1 alan adı"));
  // b.test stands outside the block and B.test differs in case: both count as missing.
  EXPECT_EQ(run({project("a.test"), project("b.test"), project("c.test")}),
            expect_check("hosts", Severity::Warn, "b.test, c.test", "sync_hosts"));

  test::TempDir dir;
  // The missing file's error is carried by read_hosts_for_check into the check.
  EXPECT_EQ(hosts_check(dir / "none", read_hosts_for_check(dir / "none"), {}),
            expect_check("hosts", Severity::Error,
                         (dir / "none").string() + ": No such file or directory"));
  // The lone byte 0xE9 is not valid UTF-8, so the read fails and the check reports why.
  test::write_file(dir / "latin1", "127.0.0.1 caf\xE9.test\n");
  EXPECT_EQ(hosts_check(dir / "latin1", read_hosts_for_check(dir / "latin1"), {}).detail,
            (dir / "latin1").string() + ": stream did not contain valid UTF-8");
  test::write_file(dir / "two", block);
  // Read from disk this time. B.test now matches its own line inside the block, so both projects
  // are found.
  EXPECT_EQ(hosts_check(dir / "two", read_hosts_for_check(dir / "two"),
                        std::vector{project("a.test"), project("B.test")}),
            expect_check("hosts", Severity::Ok, "2 alan adı"));
}

// ca_check gives no check when no project uses HTTPS, and then never calls the status callback, as
// read staying 0 shows. With an HTTPS project, an untrusted authority warns with its certificate
// path and the trust_ca action. A trusted one is Ok with its thumbprint.
TEST(DoctorChecks, LocalAuthorityOnlyWithHttps) {
  int read = 0;
  const auto untrusted = [&] {
    ++read;
    return ca_status(false, "ab", "/e/velnar-ca.crt");
  };
  EXPECT_FALSE(ca_check(std::vector{project("a.test")}, untrusted));
  EXPECT_EQ(read, 0);
  const std::vector<Project> https = {project("a.test"), project("b.test", true)};
  EXPECT_EQ(ca_check(https, untrusted),
            expect_check("ca", Severity::Warn, "/e/velnar-ca.crt", "trust_ca"));
  EXPECT_EQ(ca_check(https, [] { return ca_status(true, "ab12", "/e/velnar-ca.crt"); }),
            expect_check("ca", Severity::Ok, "ab12"));
}

// Nginx, PHP and MariaDB are required; Node is not counted. The missing ones are listed in that
// fixed order whatever the input order, and so are all three when none is missing. Only the
// warning carries the install action.
TEST(DoctorChecks, ComponentsHomeAndOtherStacks) {
  const auto component = [](RuntimeKind kind) {
    InstalledComponent out;
    out.kind = kind;
    out.version = "1";
    return out;
  };
  EXPECT_EQ(components_check({component(RuntimeKind::Nginx), component(RuntimeKind::Php),
                              component(RuntimeKind::Node)}),
            expect_check("components", Severity::Warn, "MariaDB", "install"));
  EXPECT_EQ(components_check({}),
            expect_check("components", Severity::Warn, "Nginx, PHP, MariaDB", "install"));
  EXPECT_EQ(components_check({component(RuntimeKind::Mariadb), component(RuntimeKind::Php),
                              component(RuntimeKind::Nginx)}),
            expect_check("components", Severity::Ok, "Nginx, PHP, MariaDB"));

  // A home path with the letter ü warns and names the path, while an ASCII one is Ok. A byte that
  // is not UTF-8 shows as U+FFFD in the detail.
  EXPECT_EQ(home_path_check("/home/müge/Velnar"),
            expect_check("home_path", Severity::Warn, "/home/müge/Velnar"));
  EXPECT_EQ(home_path_check("/home/a/Velnar").severity, Severity::Ok);
  EXPECT_EQ(home_path_check(fs::path("/home/\xFF")).detail, "/home/\uFFFD");

  // Only stacks whose third field is true are named, wamp and laragon. xampp has it false, so the
  // subspan holding xampp alone yields no check.
  const std::vector<OtherServer> stacks = {{"wamp", false, true, std::nullopt},
                                           {"xampp", true, false, "/opt/lampp/manager-linux-x64.run"},
                                           {"laragon", true, true, std::nullopt}};
  EXPECT_EQ(other_servers_check(stacks),
            expect_check("other_servers", Severity::Warn, "wamp, laragon"));
  EXPECT_FALSE(other_servers_check(std::span(stacks).subspan(1, 1)));
}

// Below 2 GiB (2,147,483,648 bytes) is a warning. The detail is the byte count divided by 2^30,
// with one decimal: 429,496,730 gives 0.4 and 134,217,728,000 gives 125.0. Unknown free space
// gives no check.
TEST(DoctorChecks, FreeDiskSpace) {
  struct Case {
    std::uint64_t bytes;
    Severity severity;
    const char* detail;
  };
  const Case cases[] = {
      {2147483648u, Severity::Ok, "2.0 GB"},
      {2147483647u, Severity::Warn, "2.0 GB"},  // rounds up, but is below 2 GiB
      {429496730u, Severity::Warn, "0.4 GB"},
      {134217728000u, Severity::Ok, "125.0 GB"},
      {0u, Severity::Warn, "0.0 GB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(disk_check(c.bytes), expect_check("disk", c.severity, c.detail)) << c.bytes;
  EXPECT_FALSE(disk_check(std::nullopt));

  test::TempDir dir;
  // A home that does not exist yet is measured on its first existing ancestor.
  EXPECT_TRUE(free_bytes_at(dir / "not" / "yet"));
}

// The same text fills both text and out.
Result<CapturedOutput> captured(const std::string& text) {
  return CapturedOutput{.text = text, .out = text};
}

// The detail is the first line without its carriage return, or the whole text when there is no
// line feed, and empty output stays empty. A failed run is an Error carrying the error's message.
TEST(DoctorChecks, PhpProbe) {
  EXPECT_EQ(php_cli_check(captured("PHP 8.2.7 (cli) (built: Jun 9)\r\nCopyright\n")),
            expect_check("php_cli", Severity::Ok, "PHP 8.2.7 (cli) (built: Jun 9)"));
  EXPECT_EQ(php_cli_check(captured("no line feed")).detail, "no line feed");
  EXPECT_EQ(php_cli_check(captured("")).detail, "");
  const AppError failed = AppError::command_failed("php -v", 255, "PHP Warning: x\nline two");
  EXPECT_EQ(php_cli_check(fail(failed)), expect_check("php_cli", Severity::Error, failed.message()));

  Paths paths;
  paths.home = "/h";
  paths.bin = "/h/bin";
  paths.etc = "/h/etc";
  const InstalledComponent php{.kind = RuntimeKind::Php, .version = "8.2.30",
                               .dir = "/h/bin/php/8.2.30", .executable = "/h/bin/php/8.2.30/php-cgi",
                               .supported = true};
  // The probe runs the php binary beside php-cgi in the component folder, with -v, from that
  // folder, with PHPRC set in its environment.
  const ToolCommand probe = php_probe_command(paths, php);
  EXPECT_EQ(probe.program, "/h/bin/php/8.2.30/php");
  EXPECT_EQ(probe.args, std::vector<std::string>{"-v"});
  EXPECT_EQ(probe.cwd, php.dir);
  EXPECT_TRUE(std::any_of(probe.env.begin(), probe.env.end(),
                          [](const EnvPair& pair) { return pair.first == "PHPRC"; }));
}

// The Windows checks, on Windows inputs: the system folder through SystemRoot, and PowerShell's
// answer.
TEST(DoctorChecks, WindowsRuntimeLibraries) {
  // System32 is created under the temporary folder, so the probe below can find files there.
  test::TempDir dir;
  const std::string root = (dir / "Windows").string();
  fs::create_directories(dir / "Windows" / "System32");
  // The Windows path, mapped onto the temporary folder.
  std::vector<std::string> probed;
  // Records each candidate path, turns backslashes into slashes to look it up locally, and accepts
  // only regular files, so a folder with the right name fails.
  const FileProbe probe = [&](const std::string& candidate) {
    probed.push_back(candidate);
    std::string local = candidate;
    std::replace(local.begin(), local.end(), '\\', '/');
    return fs::is_regular_file(local);
  };
  // SystemRoot comes back with a trailing backslash; the Ok detail below shows that System32 is
  // joined without doubling it.
  const auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "SystemRoot") return root + "\\";
    return std::nullopt;
  };
  const Check missing = expect_check("vc_runtime", Severity::Error,
                                     "vcruntime140.dll / vcruntime140_1.dll bulunamadı",
                                     "open_vc_download");
  // Neither file exists yet, so the check stops at vcruntime140.dll.
  EXPECT_EQ(vc_runtime_check(env, probe), missing);
  EXPECT_EQ(probed.size(), 1u);  // the second is not looked at when the first fails

  test::write_file(dir / "Windows" / "System32" / "vcruntime140.dll", "x");
  fs::create_directory(dir / "Windows" / "System32" / "vcruntime140_1.dll");  // a folder
  // The second name is a folder, which the probe refuses, so the same missing check comes back.
  EXPECT_EQ(vc_runtime_check(env, probe), missing);
  fs::remove(dir / "Windows" / "System32" / "vcruntime140_1.dll");
  test::write_file(dir / "Windows" / "System32" / "vcruntime140_1.dll", "x");
  // With both files present, the detail is the full path of the first DLL.
  EXPECT_EQ(vc_runtime_check(env, probe),
            expect_check("vc_runtime", Severity::Ok, root + "\\System32\\vcruntime140.dll"));

  // Without SystemRoot the check falls back to C:\Windows.
  const auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(vc_runtime_check(no_env, [](const std::string&) { return true; }).detail,
            "C:\\Windows\\System32\\vcruntime140.dll");
}

// The query runs through PowerShell with no extra environment. Only the exact text True, once its
// line ending is trimmed, gives an Info naming the folder passed in. False, lower-case true or a
// failed run give no check.
TEST(DoctorChecks, WindowsDefender) {
  const ToolCommand command = defender_command("/tmp");
  EXPECT_EQ(command.program, "powershell.exe");
  EXPECT_EQ(command.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                    "(Get-MpComputerStatus).RealTimeProtectionEnabled"}));
  EXPECT_TRUE(command.env.empty());
  EXPECT_EQ(defender_check(captured("True\r\n"), "C:\\Velnar"),
            expect_check("defender", Severity::Info, "C:\\Velnar"));
  EXPECT_FALSE(defender_check(captured("False\n"), "C:\\Velnar"));
  EXPECT_FALSE(defender_check(captured("true\n"), "C:\\Velnar"));
  EXPECT_FALSE(defender_check(fail(AppError::internal("timeout")), "C:\\Velnar"));
}

// worst_severity takes the highest severity over both checks and findings, and is Ok when both are
// empty. An Info finding does not lift a Warn check.
TEST(DoctorReport, WorstAndTheReply) {
  const Check ok = expect_check("home_path", Severity::Ok, "/h");
  const Check warn = expect_check("hosts", Severity::Warn, "a.test", "sync_hosts");
  Finding error;
  error.rule = "wp_db";
  error.severity = Severity::Error;
  error.log = "/l/debug.log";
  error.line = "x";
  error.count = 2;
  Finding info;
  info.severity = Severity::Info;
  EXPECT_EQ(worst_severity({}, {}), Severity::Ok);
  EXPECT_EQ(worst_severity(std::vector{ok}, {}), Severity::Ok);
  EXPECT_EQ(worst_severity(std::vector{ok, warn}, std::vector{info}), Severity::Warn);
  EXPECT_EQ(worst_severity(std::vector{ok}, std::vector{info, error}), Severity::Error);

  // The JSON keeps a fixed key order, writes severities in lower case and writes a missing action
  // as null. Finding texts left unset come out as empty strings.
  const DoctorReport report{.checks = {ok, warn}, .findings = {error}, .worst = Severity::Error};
  EXPECT_EQ(platform::dump_json(serialize_doctor_report(report)),
            R"({"checks":[{"id":"home_path","severity":"ok","detail":"/h","action":null},)"
            R"({"id":"hosts","severity":"warn","detail":"a.test","action":"sync_hosts"}],)"
            R"("findings":[{"rule":"wp_db","severity":"error","title":"","explanation":"",)"
            R"("fix":"","log":"/l/debug.log","line":"x","count":2}],"worst":"error"})");
}

}  // namespace
}  // namespace velnar
