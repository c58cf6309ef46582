/*
 * Runs the self-updater's feed check, announcement, status report and installation on top of the
 * rules in update_rules.hpp. A check downloads the feed into a MemorySink under short limits.
 * parse_update_feed turns it into an UpdateRecord when it offers a newer version, and
 * check_for_update stores that record in UpdateState::pending. auto_update_pass and check_update
 * both take this path and then call notify_update_available. install_update later takes the
 * pending record, downloads the package with progress events, verifies its signature over the
 * whole body and hands the bytes to the install step. UpdateState's guarded fields are the state
 * the automatic thread and interface calls share.
 */
#include "desktop/updater.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/version.hpp"
#include "components/download.hpp"
#include "desktop/minisign.hpp"
#include "desktop/update_rules.hpp"
#include "tools/project_processes.hpp"

namespace velnar {

using platform::AppHandle;

namespace {

// Event names the interface listens for. kChannel is only reported by update_status and does not
// select anything in the feed.
constexpr std::string_view kAvailableEvent = "velnar:update-available";
constexpr std::string_view kProgressEvent = "velnar:update-progress";
constexpr std::string_view kChannel = "stable";
// 1 << 20 is 1 MiB for the feed body. The package cap is built as a 64-bit shift: 256 << 20 =
// 268,435,456 bytes.
constexpr std::uint64_t kMaxFeed = 1 << 20;
constexpr std::uint64_t kMaxPackage = std::uint64_t{256} << 20;
// Every wait of a transfer gets 30 s, and the feed request also gets 30 s in total.
constexpr std::chrono::seconds kRequestLimit{30};
// The automatic thread waits 20 s after it starts, then 1800 s (30 minutes) from the end of one
// pass to the start of the next.
constexpr std::chrono::seconds kFirstPass{20};
constexpr std::chrono::seconds kBetweenPasses{1800};

// Limits for the small feed request: every timeout is 30 s, the body is capped at kMaxFeed, only
// https is allowed, and the source's extra certificate authority is passed along when one is set.
DownloadLimits feed_limits(const UpdaterSource& source) {
  DownloadLimits limits;
  limits.connect_timeout = kRequestLimit;
  limits.head_timeout = kRequestLimit;
  limits.stall_timeout = kRequestLimit;
  limits.total_timeout = kRequestLimit;
  limits.max_body = kMaxFeed;
  limits.https_only = true;
  limits.ca_file = source.ca_file;
  return limits;
}

// A large package on a slow line must finish: no limit in all, only for each wait.
DownloadLimits package_limits(const UpdaterSource& source) {
  // Starting from the feed limits keeps the per-wait timeouts, https-only and CA file the same.
  // Only the overall timeout is dropped and the size cap raised.
  DownloadLimits limits = feed_limits(source);
  limits.total_timeout.reset();
  limits.max_body = kMaxPackage;
  return limits;
}

// The body in memory; every piece also goes to `on_piece` with the announced size.
class MemorySink : public DownloadSink {
 public:
  using PieceHandler = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
  explicit MemorySink(PieceHandler on_piece = {}) : m_on_piece(std::move(on_piece)) {}

  // Keeps the announced length (none when the server gives none) for every later piece. Any
  // earlier bytes are cleared, so the buffer holds only this body even if begin runs again.
  Status begin(std::optional<std::uint64_t> content_length) override {
    m_total = content_length;
    m_bytes.clear();
    return ok();
  }
  // Appends before calling the handler, so when the handler runs the buffer already holds every
  // byte counted so far.
  Status write(const char* data, std::size_t size) override {
    m_bytes.append(data, size);
    if (m_on_piece) m_on_piece(size, m_total);
    return ok();
  }
  // Returns a mutable reference so callers can read or pass the body without copying it. It stays
  // valid only as long as the sink lives.
  std::string& bytes() { return m_bytes; }

 private:
  PieceHandler m_on_piece;
  std::optional<std::uint64_t> m_total;
  std::string m_bytes;
};

// Every feed problem becomes a Download error whose text starts with "feed: ". For example,
// feed_error("no version") gives "feed: no version".
AppError feed_error(std::string_view what) {
  return AppError::download(fmt::format("feed: {}", what));
}

// The updater's own text of a failure, as the interface and the event log get it.
std::string updater_text(const AppError& error) {
  // A Download error gives its bare reason, so wrapping it again in AppError::download keeps the
  // same reason text. Any other error gives its message().
  if (const auto* download = error.get<err::Download>()) return download->reason;
  return error.message();
}

// One feed request. A failed transfer becomes a Download error with the updater text; a body that
// arrived is parsed against this build's app_version().
Result<std::optional<UpdateRecord>> fetch_update(const UpdaterSource& source) {
  MemorySink sink;
  if (Status got = http_download(source.endpoint, sink, feed_limits(source)); !got) {
    return fail(AppError::download(updater_text(got.error())));
  }
  return parse_update_feed(sink.bytes(), app_version());
}

// A string member, or none when the key is absent or holds another JSON type. A number or null
// therefore counts as missing.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Missing notes or date become JSON null rather than an absent key, so the object always has all
// four keys in the same order.
nlohmann::ordered_json update_info_json(const UpdateInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = info.version;
  out["currentVersion"] = info.current_version;
  out["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json();
  out["date"] = info.date ? nlohmann::ordered_json(*info.date) : nlohmann::ordered_json();
  return out;
}

Result<std::optional<UpdateRecord>> parse_update_feed(std::string_view text,
                                                      std::string_view running_version) {
  // Non-throwing parse: malformed text yields a discarded value instead of an exception.
  const auto feed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (feed.is_discarded() || !feed.is_object()) return fail(feed_error("not a JSON object"));
  UpdateRecord record;
  // Order of checks: the version must exist and parse before it is compared, and packages are
  // inspected only once a newer version is confirmed. For example, a feed offering 0.2.0 to a
  // 0.2.0 build returns none even with no packages member.
  const auto version = text_member(feed, "version");
  if (!version) return fail(feed_error("no version"));
  if (!parse_semver(*version)) {
    return fail(feed_error(fmt::format("version \"{}\" is no semantic version", *version)));
  }
  // Nothing newer: this build's package need not be there.
  if (!semver_newer(*version, running_version)) return std::nullopt;
  // current_version records the running version passed in, not anything from the feed.
  record.version = *version;
  record.current_version = std::string(running_version);
  record.notes = text_member(feed, "notes");
  record.published = text_member(feed, "published");
  const auto packages = feed.find("packages");
  if (packages == feed.end() || !packages->is_object()) {
    return fail(feed_error("no packages"));
  }
  // Only this build's platform key is looked up; entries for other platforms are never validated.
  const auto entry = packages->find(std::string(kUpdatePlatform));
  if (entry == packages->end() || !entry->is_object()) {
    return fail(feed_error(fmt::format("no package for {}", kUpdatePlatform)));
  }
  const auto url = text_member(*entry, "url");
  // An empty url or minisig is rejected the same way as an absent one.
  if (!url || url->empty()) return fail(feed_error("the package has no url"));
  const auto minisig = text_member(*entry, "minisig");
  if (!minisig || minisig->empty()) return fail(feed_error("the package has no minisig"));
  record.url = *url;
  record.minisig = *minisig;
  return std::optional<UpdateRecord>(std::move(record));
}

// Never fails. A published text that does not read as an RFC 3339 date-time, such as a bare
// "2026-01-01", becomes a none date rather than an error.
UpdateInfo update_info_from_release(const UpdateRecord& record) {
  return UpdateInfo{record.version, record.current_version, shown_notes(record.notes),
                    record.published ? parse_rfc3339(*record.published) : std::nullopt};
}

// A clock set before the epoch gives a negative count. It is clamped to 0 so the unsigned result
// cannot wrap.
std::uint64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

Result<std::optional<UpdateInfo>> check_for_update(const AppHandle& app,
                                                   const UpdaterSource& source,
                                                   const std::function<std::uint64_t()>& now) {
  auto& updates = app.state<UpdateState>();
  // Set before the request, so a failing feed still holds off the next automatic try for the
  // attempt interval of update_check_due.
  updates.last_attempt.set(now());
  auto found = fetch_update(source);
  if (!found) return fail(std::move(found.error()));
  // Written only after a successful fetch, from a second clock reading. A failed fetch leaves both
  // this setting and pending untouched.
  set_setting(app.state<AppState>(), settings_key::kUpdateLastCheck, std::to_string(now()));
  std::optional<UpdateInfo> info;
  if (*found) info = update_info_from_release(**found);
  // pending is replaced even with none, so a check that finds nothing newer clears an earlier
  // offer and install_update then reports not found.
  updates.pending.set(std::move(*found));
  return info;
}

void notify_update_available(const AppHandle& app, const UpdateInfo& info) {
  // The lock stays held while the row is written and the event sent: the same version is never
  // announced twice in a row, even by two checks that find it at once.
  app.state<UpdateState>().notified_version.with([&](std::optional<std::string>& notified) {
    // An empty optional never equals a string, so the first announcement of the run always goes
    // through.
    if (notified == info.version) return;
    notified = info.version;
    // Without AppState the event-log row is skipped, but the event is still emitted.
    if (AppState* state = app.try_state<AppState>()) {
      log_event(*state, EventLevel::Info, event_source::kUpdater, event_code::kUpdateAvailable,
                info.version);
    }
    app.emit(kAvailableEvent, update_info_json(info));
  });
}

bool auto_update_pass(const AppHandle& app, const UpdaterSource& source,
                      const std::function<std::uint64_t()>& clock) {
  // A missing setting comes back as none, which update_check_due reads as enabled and as never
  // checked.
  const std::uint64_t last_attempt = app.state<UpdateState>().last_attempt.get();
  AppState& state = app.state<AppState>();
  const auto auto_check = get_setting(state, settings_key::kUpdateAutoCheck);
  const auto last_check = get_setting(state, settings_key::kUpdateLastCheck);
  if (!update_check_due(clock(), auto_check, last_check, last_attempt)) return false;
  // A failed automatic check leaves no trace: no row, no event, nothing stored.
  if (auto found = check_for_update(app, source, clock); found && *found) {
    notify_update_available(app, **found);
  }
  // True means the feed was asked, whatever the check's outcome.
  return true;
}

void auto_update_loop(const AppHandle& app, const UpdaterSource& source,
                      const UpdateLoopTiming& timing) {
  // A false answer from sleep means the program is ending, so no pass runs. Each later pass starts
  // only after the previous one returned and a full kBetweenPasses sleep succeeded.
  if (!timing.sleep(kFirstPass)) return;
  do {
    (void)auto_update_pass(app, source, timing.now);
  } while (timing.sleep(kBetweenPasses));
}

nlohmann::ordered_json update_status(const AppHandle& app) {
  nlohmann::ordered_json available;
  // The pending record is converted on every call, so notes and date follow the same rules as the
  // announcement.
  if (const auto pending = app.state<UpdateState>().pending.get()) {
    available = update_info_json(update_info_from_release(*pending));
  }
  std::optional<std::string> auto_check;
  std::optional<std::string> last_check;
  // Without AppState both settings stay none, so autoCheck reads true and lastCheck null.
  if (AppState* state = app.try_state<AppState>()) {
    auto_check = get_setting(*state, settings_key::kUpdateAutoCheck);
    last_check = get_setting(*state, settings_key::kUpdateLastCheck);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["currentVersion"] = std::string(app_version());
  out["channel"] = kChannel;
  // Only the exact text "0" disables the check; none or any other value counts as on, as in
  // update_check_due.
  out["autoCheck"] = auto_check != "0";
  // A stored value that is not a plain, non-overflowing decimal gives null, for example "abc" or
  // "-5".
  const auto last = read_last_check(last_check);
  out["lastCheck"] = last ? nlohmann::ordered_json(*last) : nlohmann::ordered_json();
  out["available"] = std::move(available);
  return out;
}

// Uses the default unix_now clock. Unlike the automatic pass it returns the failure, and a feed
// with nothing newer gives JSON null.
Result<nlohmann::ordered_json> check_update(const AppHandle& app, const UpdaterSource& source) {
  auto found = check_for_update(app, source);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return nlohmann::ordered_json();
  // A version already announced in this run is not emitted again, but its info is still returned
  // to the caller.
  notify_update_available(app, **found);
  return update_info_json(**found);
}

Status install_update(const AppHandle& app, const UpdaterSource& source,
                      const InstallStep& install) {
  auto& updates = app.state<UpdateState>();
  // The record is copied before the flag is claimed, so a check that finishes meanwhile cannot
  // change what this attempt downloads.
  const auto record = updates.pending.get();
  if (!record) return fail(AppError::not_found("güncelleme"));
  // Test and set happen under one lock, so only one of two concurrent calls proceeds. The other
  // gets Busy and leaves the flag as it is.
  const bool busy = updates.installing.with([](bool& installing) {
    if (installing) return true;
    installing = true;
    return false;
  });
  if (busy) return fail(AppError::busy());

  // Every failure returns through this lambda, so the flag is cleared below whatever the outcome.
  auto attempt = [&]() -> Status {
    // A fresh throttle for each attempt, so received counts from zero for every download.
    ProgressThrottle throttle;
    MemorySink sink([&](std::size_t piece, std::optional<std::uint64_t> total) {
      // An event goes out only when the throttle allows it: after each 256 KiB, or at the last
      // byte of an announced size. A single 1 MiB piece still yields one event, with received at
      // 1048576.
      if (!throttle.add(piece, total)) return;
      nlohmann::ordered_json payload = nlohmann::ordered_json::object();
      payload["received"] = throttle.received();
      payload["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json();
      app.emit(kProgressEvent, payload);
    });
    // The package URL comes from the feed. package_limits keeps https-only and the per-wait
    // timeouts but sets no overall limit.
    if (Status got = http_download(record->url, sink, package_limits(source)); !got) {
      return fail(AppError::download(updater_text(got.error())));
    }
    // All of it over the complete bytes in memory, before anything is written.
    if (Status verified =
            verify_minisign(source.pubkey, record->minisig, sink.bytes(), record->version);
        !verified) {
      return verified;
    }
    // The installing row is written only after the signature verified, so a rejected package
    // leaves no such row.
    AppState* state = app.try_state<AppState>();
    if (state) {
      log_event(*state, EventLevel::Info, event_source::kUpdater, event_code::kUpdateInstalling,
                record->version);
    }
    // The install step normally ends the process. If it returns, it failed, and its text is logged
    // as an error and returned as Download.
    if (Status installed = install(app, *record, sink.bytes()); !installed) {
      const std::string text = updater_text(installed.error());
      if (state) {
        log_event(*state, EventLevel::Error, event_source::kUpdater, event_code::kUpdateFailed,
                  text);
      }
      return fail(AppError::download(text));
    }
    return ok();
  };
  Status outcome = attempt();
  // Reached after every outcome of the attempt, so a later install_update can try again.
  updates.installing.set(false);
  return outcome;
}

// Does nothing when AppState is not available.
void stop_started_processes(const AppHandle& app) {
  if (AppState* state = app.try_state<AppState>()) kill_started_processes(state->project_processes);
}

}  // namespace velnar
