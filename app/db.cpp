/*
 * Implements the SQLite layer. The anonymous helpers read one column of the current row, checking
 * its index, storage type, integer range and UTF-8, and turn each mismatch into a Db error; the
 * Row::get specialisations only choose a helper. Statement owns one prepared statement and
 * finalises it on move-assignment and destruction. A null statement, which blank SQL prepares to,
 * steps as finished and refuses binds with SQLITE_RANGE. Db owns the connection, prepares
 * statements and builds errors from result codes with the connection's current message, and
 * Transaction pairs BEGIN DEFERRED with a rollback in its destructor unless commit has cleared its
 * pointer.
 */
#include "app/db.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>

namespace velnar {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  // The bytes are compared as unsigned values so that lead and continuation bytes at 0x80 and
  // above compare as intended.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // lo and hi bound the second byte only. Later continuation bytes always take the full
    // 0x80..0xBF range.
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms. For
    // example, é is C3 A9: len 2, and A9 lies within 80..BF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // After E0 the second byte must be A0 or more, which refuses overlong three-byte forms.
      // After ED it must be 9F or less, which refuses the surrogates: ED A0 80 (U+D800) fails
      // because A0 > 9F.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // After F0 the second byte must be 90 or more, which refuses overlong four-byte forms. After
      // F4 it must be 8F or less, which caps the result at U+10FFFF. Lead bytes F5..FF and stray
      // continuation bytes 80..BF fall to the else branch below.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails. i < n holds here, so the subtraction cannot
    // wrap.
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    // SQLITE_NULL and any unlisted code both print as NULL.
    default:
      return "NULL";
  }
}

std::string column_label(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  // A column without a name is shown as "?" so the error text is still built.
  return fmt::format("index {}, name: {}", index, name ? name : "?");
}

AppError column_type_error(sqlite3_stmt* stmt, int index, int type) {
  return AppError::db(SQLITE_MISMATCH, fmt::format("invalid column type {} at {}", type_name(type),
                                                   column_label(stmt, index)));
}

Status check_index(sqlite3_stmt* stmt, int index) {
  // Guards the later sqlite3_column_type and value calls, so they only touch columns that the
  // result has.
  if (index < 0 || index >= sqlite3_column_count(stmt)) {
    return fail(AppError::db(SQLITE_RANGE, fmt::format("invalid column index {}", index)));
  }
  return ok();
}

Result<std::int64_t> read_int64(sqlite3_stmt* stmt, int index) {
  TRY(check_index(stmt, index));
  const int type = sqlite3_column_type(stmt, index);
  // Only the INTEGER storage class is accepted: a REAL, a numeric TEXT or a NULL fails with the
  // type error and is never converted.
  if (type != SQLITE_INTEGER) return fail(column_type_error(stmt, index, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
}

Result<std::uint16_t> read_uint16(sqlite3_stmt* stmt, int index) {
  const std::int64_t value = TRY(read_int64(stmt, index));
  // Accepts 0..65535. For example, 70000 or -1 gives the out-of-range error, while a non-integer
  // column fails earlier, inside read_int64.
  if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) {
    return fail(AppError::db(SQLITE_MISMATCH, fmt::format("integer {} out of range at {}", value,
                                                          column_label(stmt, index))));
  }
  return static_cast<std::uint16_t>(value);
}

Result<std::string> read_text(sqlite3_stmt* stmt, int index) {
  TRY(check_index(stmt, index));
  const int type = sqlite3_column_type(stmt, index);
  if (type != SQLITE_TEXT) return fail(column_type_error(stmt, index, type));
  // The text is fetched before its byte length, so the length describes this same text. A null
  // pointer is read as empty.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  const std::string_view text(bytes ? bytes : "",
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
  // Text that is not strict UTF-8 fails instead of reaching the caller.
  if (!valid_utf8(text)) {
    return fail(AppError::db(SQLITE_MISMATCH,
                             fmt::format("invalid UTF-8 text at {}", column_label(stmt, index))));
  }
  return std::string(text);
}

bool column_is_null(sqlite3_stmt* stmt, int index) {
  // An out-of-range index counts as not NULL, so read_optional passes it on and the reader reports
  // the range error.
  return index >= 0 && index < sqlite3_column_count(stmt) &&
         sqlite3_column_type(stmt, index) == SQLITE_NULL;
}

template <class T, class Read>
Result<std::optional<T>> read_optional(sqlite3_stmt* stmt, int index, Read read) {
  // NULL gives an empty optional. Any other value goes through the plain reader, and its errors
  // propagate unchanged.
  if (column_is_null(stmt, index)) return std::optional<T>();
  return std::optional<T>(TRY(read(stmt, index)));
}

}  // namespace

// ---- Row

int Row::column_count() const {
  return sqlite3_column_count(m_stmt);
}

Result<int> Row::index_of(std::string_view name) const {
  const int count = sqlite3_column_count(m_stmt);
  // Linear scan with exact, case-sensitive comparison. With duplicate names, the first matching
  // column wins.
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(m_stmt, i);
    if (column && name == column) return i;
  }
  return fail(AppError::db(SQLITE_RANGE, fmt::format("invalid column name: {}", name)));
}

template <>
Result<std::int64_t> Row::get<std::int64_t>(int index) const {
  return read_int64(m_stmt, index);
}

template <>
Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(int index) const {
  return read_optional<std::int64_t>(m_stmt, index, read_int64);
}

template <>
Result<std::uint16_t> Row::get<std::uint16_t>(int index) const {
  return read_uint16(m_stmt, index);
}

template <>
Result<std::optional<std::uint16_t>> Row::get<std::optional<std::uint16_t>>(int index) const {
  return read_optional<std::uint16_t>(m_stmt, index, read_uint16);
}

template <>
Result<std::string> Row::get<std::string>(int index) const {
  return read_text(m_stmt, index);
}

template <>
Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int index) const {
  return read_optional<std::string>(m_stmt, index, read_text);
}

// ---- Statement

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Finalises the statement this object held before taking over the other's. A null m_stmt makes
    // this a no-op.
    sqlite3_finalize(m_stmt);
    m_db = std::exchange(other.m_db, nullptr);
    m_stmt = std::exchange(other.m_stmt, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(m_stmt);
}

Result<bool> Statement::step() {
  // A text of only blanks or comments prepares to no statement at all: it is done at once.
  if (!m_stmt) return false;
  // step on a null statement never gets here: the check above reports it as finished at once.
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(AppError::db(rc, sqlite3_errmsg(m_db)));
}

Status Statement::reset() {
  if (!m_stmt) return ok();
  // Parameters are cleared as well as the run state, so the next run must bind everything again.
  sqlite3_clear_bindings(m_stmt);
  const int rc = sqlite3_reset(m_stmt);
  if (rc != SQLITE_OK) return fail(AppError::db(rc, sqlite3_errmsg(m_db)));
  return ok();
}

// A statement that prepared to nothing (blank text) has no parameters to bind.
Status Statement::bound(int rc) const {
  if (rc != SQLITE_OK) {
    // For a null statement no SQLite call was made, so the connection has no message about it and
    // a fixed text is used.
    return fail(AppError::db(rc, m_stmt ? sqlite3_errmsg(m_db) : "column index out of range"));
  }
  return ok();
}

Status Statement::bind_null(int index) {
  return bound(m_stmt ? sqlite3_bind_null(m_stmt, index) : SQLITE_RANGE);
}

Status Statement::bind_int64(int index, std::int64_t value) {
  return bound(m_stmt ? sqlite3_bind_int64(m_stmt, index, static_cast<sqlite3_int64>(value))
                      : SQLITE_RANGE);
}

Status Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string_view need not outlive the
  // call. The 64-bit variant takes the size directly.
  return bound(m_stmt ? sqlite3_bind_text64(m_stmt, index, value.data(), value.size(),
                                            SQLITE_TRANSIENT, SQLITE_UTF8)
                      : SQLITE_RANGE);
}

// ---- Db

Result<Db> Db::open(const std::filesystem::path& file) {
  const std::string& name = file.native();
  // c_str() would cut the name at an embedded NUL and open a different file, so such a name is
  // refused first.
  if (name.find('\0') != std::string::npos) {
    return fail(AppError::db(SQLITE_CANTOPEN, "file name contains a NUL character"));
  }
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle. Its message is read before the handle is closed,
    // and a null handle falls back to the text for the code.
    AppError error = AppError::db(rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    sqlite3_close(handle);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(handle, 1);
  return Db(handle);
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    sqlite3_close(m_db);
    m_db = std::exchange(other.m_db, nullptr);
  }
  return *this;
}

// Every Statement has been finalised by its own destructor before its connection ends, so a
// plain close succeeds.
Db::~Db() {
  sqlite3_close(m_db);
}

Status Db::exec(std::string_view sql) {
  // Copied because sqlite3_exec needs NUL-terminated text and a string_view need not end in one.
  const std::string text(sql);
  const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(error(rc));
  return ok();
}

Result<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The byte length is passed, so no terminator is needed. Only the first statement of the text is
  // prepared; the rest is ignored because no tail pointer is requested. Blank text succeeds with
  // stmt left null.
  const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error(rc));
  }
  return Statement(m_db, stmt);
}

std::int64_t Db::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(m_db);
}

int Db::changes() const {
  return sqlite3_changes(m_db);
}

Status Db::set_busy_timeout(std::chrono::milliseconds timeout) {
  const int rc = sqlite3_busy_timeout(m_db, static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) return fail(error(rc));
  return ok();
}

Status Db::set_checkpoint_on_close(bool enabled) {
  // The SQLite option is negative ("no checkpoint on close"), so it is set to 0 to enable
  // checkpointing and to 1 to disable it.
  const int rc =
      sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, enabled ? 0 : 1, nullptr);
  if (rc != SQLITE_OK) return fail(error(rc));
  return ok();
}

AppError Db::error(int result_code) const {
  // A moved-from Db has no connection, so the generic text for the code is used instead.
  return AppError::db(result_code, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(result_code));
}

AppError Db::no_rows_error() {
  return AppError::db(SQLITE_NOTFOUND, "query returned no rows");
}

// ---- Transaction

Result<Transaction> Transaction::begin(Db& db) {
  // A deferred begin locks nothing until the first read or write. The Transaction keeps a pointer
  // to db, so db must outlive it.
  TRY(db.exec("BEGIN DEFERRED"));
  return Transaction(db);
}

Transaction::~Transaction() {
  // SQLite may already have rolled back on its own (some errors end the transaction); only an
  // open transaction is rolled back here.
  if (m_db && sqlite3_get_autocommit(m_db->handle()) == 0) (void)m_db->exec("ROLLBACK");
}

Status Transaction::commit() {
  // m_db is cleared only after COMMIT succeeds. A failed commit leaves it set, so the destructor
  // rolls back if SQLite still reports an open transaction.
  TRY(m_db->exec("COMMIT"));
  m_db = nullptr;
  return ok();
}

}  // namespace velnar
