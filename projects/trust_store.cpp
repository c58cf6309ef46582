/*
 * Manages a per-user NSS certificate database under HOME/.pki/nssdb through the certutil program.
 * The store checks for a certificate, adds it and removes it as a trusted authority, under a
 * nickname built from the certificate's thumbprint. Each operation is one or two certutil runs
 * through a shared helper. The helper adds the database and password-file flags, enforces a time
 * limit and captures standard output. A non-zero exit code comes back as false, not as an error.
 * Only a missing program, an I/O failure or a timeout is an error.
 */
#include "projects/trust_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "app/paths.hpp"
#include "app/program_search.hpp"
#include "app/text.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "services/tls.hpp"

namespace velnar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNicknamePrefix = "velnar-ca-";
// certutil trust fields in order SSL, email, object signing: only SSL gets authority trust.
constexpr std::string_view kTrustedAuthority = "C,,";

// A scratch folder removed with everything in it when dropped.
struct Scratch {
  fs::path path;
  // Errors are ignored so that dropping the scratch folder cannot fail.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Whether `certutil -L`'s list has our nickname with the SSL trust of an authority ("C"; "c"
// alone only marks it valid).
bool listed_as_trusted(std::string_view list, std::string_view nickname) {
  for (std::string_view line : split_text(list, '\n')) {
    if (!line.starts_with(nickname)) continue;
    const std::string_view rest = line.substr(nickname.size());
    // Requires whitespace after the nickname, so a nickname that is a prefix of another ("...ab"
    // vs "...abc") does not match.
    if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) continue;
    const std::string_view trust = trim_unicode_space(rest);
    // Only the first field is searched: "CT,C,C" gives "CT" and true, while "c,C," gives "c" and
    // false.
    if (trust.substr(0, trust.find(',')).find('C') != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string trust_nickname(std::string_view thumbprint) {
  return std::string(kNicknamePrefix) + std::string(thumbprint);
}

NssTrustStore::NssTrustStore(fs::path home, std::optional<fs::path> certutil,
                             std::chrono::milliseconds limit)
    : m_database(std::move(home) / ".pki" / "nssdb"),
      m_certutil(std::move(certutil)),
      m_limit(limit) {}

bool NssTrustStore::database_exists() const {
  std::error_code ec;
  // The presence of the SQL-format database file stands for the whole database.
  return fs::exists(m_database / "cert9.db", ec);
}

Result<NssTrustStore::Run> NssTrustStore::certutil(std::vector<std::string> args) {
  if (!m_certutil) return fail(AppError::io_errno(ENOENT, "certutil"));
  const Scratch scratch{TRY(io_result(platform::make_temp_folder("velnar-certutil-")))};
  const fs::path password = scratch.path / "password";
  const fs::path output = scratch.path / "output";
  // The password file is created with mode 0600 and passed through -f. Both files vanish with the
  // scratch folder on every return path.
  TRY(io_result(platform::open_write(password, {.mode = 0600}), password));

  platform::SpawnRequest request;
  request.program = *m_certutil;
  request.args = std::move(args);
  // These flags follow the caller's arguments, so each run targets this database.
  for (const std::string& extra :
       {std::string("-d"), "sql:" + m_database.string(), std::string("-f"), password.string()}) {
    request.args.push_back(extra);
  }
  request.out = platform::Redirect::truncate(output);
  auto child = platform::spawn(request);
  if (!child) return fail(AppError::io(child.error(), *m_certutil));
  auto status = child->wait_for(m_limit);
  // A failed wait counts the same as a timeout. The process group is killed and the child reaped
  // before reporting. The seconds shown use integer division, so a 1500 ms limit reads 1.
  if (!status || !*status) {
    child->kill_group(SIGKILL);
    [[maybe_unused]] auto reaped = child->wait();
    return fail(AppError::io_text(
        fmt::format("{}: {} saniye içinde bitmedi", m_certutil->string(), m_limit.count() / 1000)));
  }
  // The exit code is kept as data; callers decide what a non-zero code means.
  Run run{(*status)->shell_code(), {}};
  run.output = TRY(io_result(platform::read_file(output), output));
  return run;
}

Result<bool> NssTrustStore::contains(std::string_view thumbprint) {
  // With no database nothing is run, and the answer is false.
  if (!database_exists()) return false;
  const std::string nickname = trust_nickname(thumbprint);
  const Run list = TRY(certutil({"-L"}));
  if (list.code != 0 || !listed_as_trusted(list.output, nickname)) return false;
  // The nickname only names the entry: the certificate under it must be the one we mean.
  const Run pem = TRY(certutil({"-L", "-n", nickname, "-a"}));
  if (pem.code != 0) return false;
  const auto found = certificate_thumbprints(pem.output);
  return std::find(found.begin(), found.end(), thumbprint) != found.end();
}

Result<bool> NssTrustStore::add(const fs::path& certificate, std::string_view thumbprint) {
  if (!database_exists()) {
    // Only what we create gets our bits: the database holds the user's trust decisions.
    std::error_code ec;
    // The parent folder comes before nssdb so the second create has a parent. Folders that already
    // exist keep their permissions.
    for (const fs::path& folder : {m_database.parent_path(), m_database}) {
      if (fs::exists(folder, ec)) continue;
      fs::create_directory(folder, ec);
      if (ec) return fail(AppError::io(ec, folder));
      fs::permissions(folder, fs::perms::owner_all, ec);
    }
    // A failed create answers false before any add is tried.
    const Run created = TRY(certutil({"-N"}));
    if (created.code != 0) return false;
  }
  const Run added = TRY(certutil({"-A", "-n", trust_nickname(thumbprint), "-t",
                                  std::string(kTrustedAuthority), "-i", certificate.string()}));
  return added.code == 0;
}

Result<bool> NssTrustStore::remove(std::string_view thumbprint) {
  // Runs even without a database; certutil's failure then answers false.
  const Run removed = TRY(certutil({"-D", "-n", trust_nickname(thumbprint)}));
  return removed.code == 0;
}

std::unique_ptr<TrustStore> user_trust_store() {
  // A missing HOME falls back to "/". If certutil is not on PATH, every run fails with ENOENT.
  return std::make_unique<NssTrustStore>(fs::path(process_env("HOME").value_or("/")),
                                         find_in_path("certutil"));
}

}  // namespace velnar
