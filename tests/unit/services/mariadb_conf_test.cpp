/*
 * Tests MariaDB setup: my.ini rendering for both targets, the socket path and its move to a short
 * folder when the home is too long, and the install program's arguments. Against a temporary home,
 * it also tests write_my_ini, init_mariadb_datadir and stop_mariadb. The MariadbHome fixture opens
 * an AppState in a temporary folder and can plant a shell-script install program that dumps its
 * arguments to a file. Tests can therefore check what was run as well as the events recorded.
 * Within each data-folder test the steps run in order, since later calls see the folders earlier
 * ones left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/events.hpp"
#include "app/settings.hpp"
#include "services/mariadb.hpp"
#include "tests/support/app_state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/stack_home.hpp"
#include "tests/support/temp_dir.hpp"

namespace velnar {
namespace {

namespace fs = std::filesystem;
using platform::Target;

// Paths are quoted with forward slashes. Without a socket, basedir, tmpdir or password, none of
// those lines appear.
TEST(MyIni, WindowsText) {
  MyIniValues values;
  values.datadir = "C:\\Velnar\\data\\mariadb";
  values.port = 3306;
  values.logs = "C:\\Velnar\\logs";
  EXPECT_EQ(
      render_my_ini(values, Target::Windows),
      R"(# Velnar tarafından üretildi. Elle yapılan değişiklikler bir sonraki başlatmada üzerine yazılır.
[mysqld]
datadir="C:/Velnar/data/mariadb"
port=3306
bind-address=127.0.0.1
log-error="C:/Velnar/logs/mariadb-error.log"
secure_file_priv="C:/Velnar/data/mariadb-files"
character-set-server=utf8mb4
collation-server=utf8mb4_unicode_ci
innodb_buffer_pool_size=256M
max_allowed_packet=256M
skip-name-resolve

[client]
host=127.0.0.1
port=3306
user=root
default-character-set=utf8mb4
)");
}

TEST(MyIni, LinuxNamesTheSocketAndRootAndThePasswordIsQuoted) {
  MyIniValues values;
  values.datadir = "/home/dev/Velnar/data/mariadb";
  values.port = 3307;
  values.logs = "/home/dev/Velnar/logs";
  // An unmoved socket is written with no explanatory comment above it.
  values.socket = {"/home/dev/Velnar/tmp/mariadb.sock", false};
  const std::string plain = render_my_ini(values, Target::Linux);
  EXPECT_NE(plain.find("log-error=\"/home/dev/Velnar/logs/mariadb-error.log\"\n"
                       "secure_file_priv=\"/home/dev/Velnar/data/mariadb-files\"\n"
                       "socket=\"/home/dev/Velnar/tmp/mariadb.sock\"\n"
                       "character-set-server=utf8mb4\n"),
            std::string::npos)
      << plain;
  // Only the server section puts user=root right before the character-set line; the client section
  // follows it with default-character-set. So this checks that a non-root run names no user for
  // the server.
  EXPECT_EQ(plain.find("user=root\nc"), std::string::npos);
  // With no password set, no line mentions one.
  EXPECT_EQ(plain.find("password"), std::string::npos);

  // As root, the server section gains user=root, and a moved socket gets its comment line first.
  values.as_root = true;
  values.socket = {"/tmp/velnar-0/mariadb-0123456789ab.sock", true};
  // A quote, a backslash and a newline: each must come out escaped inside the quotes.
  values.password = "s\"e\\c\nret";
  const std::string text = render_my_ini(values, Target::Linux);
  EXPECT_NE(text.find("# Ev klasörünün yolu bir Unix soketi için fazla uzun: soket kısa bir "
                      "kullanıcı klasöründe.\nsocket=\"/tmp/velnar-0/mariadb-0123456789ab.sock\"\n"
                      "user=root\ncharacter-set-server"),
            std::string::npos)
      << text;
  // The password cannot end its line or its quotes; the server section never names it.
  EXPECT_NE(text.find("user=root\npassword=\"s\\\"e\\\\c\\nret\"\ndefault-character-set=utf8mb4\n"),
            std::string::npos)
      << text;
  // The password appears only after the client header.
  EXPECT_GT(text.find("password="), text.find("[client]"));
}

// A server made of the distribution's packages has its messages in its own share/mysql; the server
// looks for them under the base folder my.ini names (else under /usr, which may not have them).
TEST(MyIni, LinuxNamesTheBaseFolderOfAServerThatBringsItsShareFiles) {
  test::TempDir dir;
  const InstalledComponent alone{RuntimeKind::Mariadb, "10.11.19", dir / "alone",
                                 dir / "alone" / "bin" / "mariadbd", true};
  const InstalledComponent packaged{RuntimeKind::Mariadb, "10.11.19", dir / "pkg",
                                    dir / "pkg" / "bin" / "mariadbd", true};
  fs::create_directories(packaged.dir / "share" / "mysql");
  // mariadb_basedir returns the component's folder only when share/mysql exists under it;
  // otherwise it returns nullopt.
  EXPECT_EQ(mariadb_basedir(alone), std::nullopt);
  EXPECT_EQ(mariadb_basedir(packaged), packaged.dir);

  MyIniValues values;
  values.socket = {"/s.sock", false};
  values.basedir = "/home/dev/Velnar/bin/mariadb/10.11.19";
  // basedir follows the socket line on Linux and is never written for Windows.
  EXPECT_NE(render_my_ini(values, Target::Linux)
                .find("socket=\"/s.sock\"\nbasedir=\"/home/dev/Velnar/bin/mariadb/10.11.19\"\n"),
            std::string::npos);
  EXPECT_EQ(render_my_ini(values, Target::Windows).find("basedir"), std::string::npos);

  // Its own folder for temporary tables: a server clears its temporary folder of them at start.
  values.tmpdir = "/home/dev/Velnar/tmp/mariadb";
  // tmpdir, too, is written on Linux only.
  EXPECT_NE(
      render_my_ini(values, Target::Linux).find("\ntmpdir=\"/home/dev/Velnar/tmp/mariadb\"\n"),
      std::string::npos);
  EXPECT_EQ(render_my_ini(values, Target::Windows).find("tmpdir"), std::string::npos);
}

TEST(MyIni, SocketStaysUnderHomeWhileItsPathFitsASocket) {
  const fs::path short_home = "/home/dev/Velnar";
  // A short home keeps the socket at <home>/tmp/mariadb.sock with moved false.
  EXPECT_EQ(mariadb_socket(short_home, 1000).path, short_home / "tmp" / "mariadb.sock");
  EXPECT_FALSE(mariadb_socket(short_home, 1000).moved);

  // "/" plus kMaxSocketPath-18 letters is kMaxSocketPath-17 characters. Adding the 17 of
  // /tmp/mariadb.sock gives exactly kMaxSocketPath, which still fits.
  const std::string fits = "/" + std::string(kMaxSocketPath - 1 - 17, 'a');  // + /tmp/mariadb.sock
  EXPECT_FALSE(mariadb_socket(fits, 1000).moved);
  // One more character makes the path kMaxSocketPath+1 long, so the socket moves.
  const fs::path long_home = fits + "b";
  const MariadbSocket moved = mariadb_socket(long_home, 1000);
  EXPECT_TRUE(moved.moved);
  // A moved socket lives in /tmp/velnar-<uid>, here uid 1000, and stays within the limit.
  EXPECT_EQ(moved.path.parent_path(), fs::path("/tmp/velnar-1000"));
  EXPECT_LE(moved.path.native().size(), kMaxSocketPath);
  // Two long homes get two sockets.
  EXPECT_NE(mariadb_socket(fits + "c", 1000).path, moved.path);
}

TEST(MyIni, InstallProgramArguments) {
  // Windows gets only --datadir. Linux starts with --defaults-file, adds --basedir only when
  // given, and ends with the root authentication method. Without a basedir that makes three
  // arguments.
  EXPECT_EQ(mariadb_install_args("C:\\Velnar\\etc\\mariadb\\my.ini", "C:\\Velnar\\data\\mariadb",
                                 std::nullopt, Target::Windows),
            (std::vector<std::string>{"--datadir=C:/Velnar/data/mariadb"}));
  EXPECT_EQ(mariadb_install_args("/h/etc/mariadb/my.ini", "/h/data/mariadb", fs::path("/usr"),
                                 Target::Linux),
            (std::vector<std::string>{"--defaults-file=/h/etc/mariadb/my.ini", "--basedir=/usr",
                                      "--datadir=/h/data/mariadb",
                                      "--auth-root-authentication-method=normal"}));
  EXPECT_EQ(mariadb_install_args("/h/my.ini", "/h/d", std::nullopt, Target::Linux).size(), 3u);
}

class MariadbHome : public ::testing::Test {
 protected:
  // m_dir is declared before m_state, so the folder exists before the state opens in it and
  // outlives it.
  MariadbHome() : m_state(test::open_test_state(m_dir.path())) {}
  AppState& state() { return *m_state; }
  fs::path datadir() { return mariadb_data_dir(state().paths); }

  // An install program in the runtime's bin that records its arguments and runs `body`.
  InstalledComponent runtime_with_installer(const std::string& body,
                                            const std::string& name = "mariadb-install-db") {
    // A MariaDB runtime at version 10.11.9 added to the state's paths by the test support helper.
    InstalledComponent c =
        test::add_stand_in_runtime(state().paths, RuntimeKind::Mariadb, "10.11.9");
    const fs::path program = c.dir / "bin" / name;
    // The script writes each argument on its own line to m_dir/args, overwriting any earlier file,
    // then runs body. Whether that file exists shows whether the installer ran.
    test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (m_dir / "args").string() +
                                  "\"\n" + body);
    // Execute permission lets the shebang run the script.
    fs::permissions(program, fs::perms::owner_all);
    return c;
  }

  // Details of the events with this code among the 50 most recent. An unreadable log yields a
  // single sentinel entry so comparisons fail visibly.
  std::vector<std::string> events(std::string_view code) {
    std::vector<std::string> details;
    const auto all = load_recent_events(state(), 50);
    if (!all) return {"<events unreadable>"};
    for (const Event& e : *all) {
      if (e.code == code) details.push_back(e.detail.value_or(""));
    }
    return details;
  }

  test::TempDir m_dir;
  std::unique_ptr<AppState> m_state;
};

TEST_F(MariadbHome, MyIniIsOwnerOnlyAndCarriesTheStoredPassword) {
  // The stored root password is expected in the client section.
  set_setting(state(), settings_key::kMariadbRootPassword, "geheim");
  ASSERT_TRUE(write_my_ini(state(), 3399));
  const fs::path ini = my_ini_path(state().paths.etc);
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  // The file carries the password, so it must be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = test::read_file(ini);
  EXPECT_NE(text.find("port=3399\n"), std::string::npos);
  EXPECT_NE(text.find("password=\"geheim\"\n"), std::string::npos);
  // The server section names user=root only when the effective user is root.
  EXPECT_EQ(text.find("user=root\nc") != std::string::npos, ::geteuid() == 0);
  EXPECT_TRUE(fs::is_directory(state().paths.home / "tmp"));
  EXPECT_TRUE(fs::is_directory(state().paths.logs));
  // The one folder the server reads and writes files in exists before it starts, ours alone.
  const fs::path files = mariadb_files_dir(mariadb_data_dir(state().paths));
  // lstat, so that a symbolic link to a folder would not pass as the folder.
  ASSERT_EQ(::lstat(files.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(text.find("secure_file_priv=\"" + files.string() + "\"\n"), std::string::npos);

  // The same values again touch nothing.
  const auto before = fs::last_write_time(ini);
  // Identical content leaves the file untouched: the write time is unchanged and no .bak backup is
  // made.
  ASSERT_TRUE(write_my_ini(state(), 3399));
  EXPECT_EQ(fs::last_write_time(ini), before);
  EXPECT_FALSE(fs::exists(ini.string() + ".bak"));
}

TEST_F(MariadbHome, DataFolderIsInstalledOnceByTheInstallProgram) {
  // A runtime that ships the older name only is installed with it.
  const InstalledComponent c = runtime_with_installer(
      "mkdir -p \"" + datadir().string() + "/mysql\"\necho done\n", "mysql_install_db");
  ASSERT_TRUE(init_mariadb_datadir(state(), c));
  EXPECT_EQ(events("db_initialized"), (std::vector<std::string>{datadir().string()}));
  const std::string args = test::read_file(m_dir / "args");
  // --defaults-file must come first, as in the Linux arguments above.
  EXPECT_TRUE(args.starts_with("--defaults-file=" + my_ini_path(state().paths.etc).string() + "\n"))
      << args;
  EXPECT_NE(args.find("--datadir=" + datadir().string() + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--auth-root-authentication-method=normal\n"), std::string::npos) << args;

  // Installed: nothing runs again.
  fs::remove(m_dir / "args");
  // The mysql folder now exists, so the installer does not run, the args file stays absent and the
  // event count stays at one.
  ASSERT_TRUE(init_mariadb_datadir(state(), c));
  EXPECT_FALSE(fs::exists(m_dir / "args"));
  EXPECT_EQ(events("db_initialized").size(), 1u);
}

TEST_F(MariadbHome, DataFolderFailures) {
  // An install program that makes nothing: its last lines are the reason.
  const InstalledComponent c = runtime_with_installer("echo one\necho two\n\necho 'no space'\n");
  auto result = init_mariadb_datadir(state(), c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "MariaDB: veri dizini oluşturulamadı: one ⏎ two ⏎ no space");
  EXPECT_TRUE(events("db_initialized").empty());

  // A folder holding something else is refused and left as it is.
  test::write_file(datadir() / "stray.txt", "mine");
  result = init_mariadb_datadir(state(), c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "MariaDB: veri dizini boş değil ama kurulu da değil: " + datadir().string());
  EXPECT_EQ(test::read_file(datadir() / "stray.txt"), "mine");

  // No install program in the runtime nor on PATH.
  fs::remove_all(datadir());
  fs::remove(c.dir / "bin" / "mariadb-install-db");
  // An empty PATH leaves nowhere to find the program, so the error is NotInstalled and names
  // mariadb-install-db.
  const test::ScopedEnv no_path("PATH", "");
  result = init_mariadb_datadir(state(), c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::NotInstalled);
  EXPECT_NE(result.error().message().find("mariadb-install-db"), std::string::npos);
}

// The install makes the mysql folder before it writes the root logins: a folder from a run that
// failed or never ended must not pass as installed, or the server starts with no login at all.
TEST_F(MariadbHome, HalfMadeDataFolderIsInstalledAgain) {
  // A script that makes the mysql folder and then exits 1.
  const std::string make = "mkdir -p \"" + datadir().string() + "/mysql\"\n";
  const InstalledComponent failing =
      runtime_with_installer(make + "echo 'Installation failed'\nexit 1\n");
  // The non-zero exit fails the install even though the mysql folder was made. The data folder is
  // removed, no event is recorded, and the message carries the script's last output.
  auto result = init_mariadb_datadir(state(), failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "MariaDB: veri dizini oluşturulamadı: Installation failed");
  EXPECT_FALSE(fs::exists(datadir()));
  EXPECT_TRUE(events("db_initialized").empty());

  // A run cut short with the program itself (nothing cleaned up) leaves its marker behind.
  const InstalledComponent working =
      runtime_with_installer(make + "touch \"" + datadir().string() + "/mysql/global_priv\"\n");
  fs::create_directories(datadir() / "mysql");
  // This marker beside the data folder, left together with an existing mysql folder, stands for a
  // run cut short.
  test::write_file(datadir().parent_path() / "mariadb.installing", "");
  // The marker makes init install again instead of trusting the mysql folder, then remove the
  // marker on success.
  ASSERT_TRUE(init_mariadb_datadir(state(), working));
  EXPECT_TRUE(fs::exists(datadir() / "mysql" / "global_priv"));
  EXPECT_FALSE(fs::exists(datadir().parent_path() / "mariadb.installing"));
  EXPECT_EQ(events("db_initialized").size(), 1u);
}

TEST_F(MariadbHome, StopWithNothingListeningRecordsNothing) {
  // Three free ports, so nothing listens. Stopping succeeds and records no event.
  test::set_service_ports(state(), test::free_port(), test::free_port(), test::free_port());
  ASSERT_TRUE(stop_mariadb(state(), {}));
  EXPECT_TRUE(load_recent_events(state(), 10).value().empty());
}

}  // namespace
}  // namespace velnar
