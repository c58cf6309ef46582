#pragma once
// A small RAII layer over the SQLite C API: a connection (Db), prepared statements (Statement),
// the current row of a query (Row) and transactions that roll back unless committed
// (Transaction). Every SQLite failure becomes AppError Db with SQLite's result code and its own
// message; reading a column of the wrong type, a NULL where a value is needed or text that is not
// valid UTF-8 is a Db error too. Callers bind their parameters in one call and map rows with a
// function; the bind/step/reset sequence lives here only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velnar {

namespace db_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace db_detail

// The current row of a stepped statement; valid until the statement steps again or ends.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : m_stmt(stmt) {}

  int column_count() const;
  // The position of the column with this name in the result, or Db when there is none.
  [[nodiscard]] Result<int> index_of(std::string_view name) const;

  // Supported types: std::int64_t, std::uint16_t (range-checked), std::string (TEXT only, valid
  // UTF-8), and std::optional of each (NULL gives none).
  template <class T>
  [[nodiscard]] Result<T> get(int index) const;
  template <class T>
  [[nodiscard]] Result<T> get(std::string_view name) const {
    const int index = TRY(index_of(name));
    return get<T>(index);
  }

 private:
  sqlite3_stmt* m_stmt;
};

template <>
[[nodiscard]] Result<std::int64_t> Row::get<std::int64_t>(int index) const;
template <>
[[nodiscard]] Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(
    int index) const;
template <>
[[nodiscard]] Result<std::uint16_t> Row::get<std::uint16_t>(int index) const;
template <>
[[nodiscard]] Result<std::optional<std::uint16_t>> Row::get<std::optional<std::uint16_t>>(
    int index) const;
template <>
[[nodiscard]] Result<std::string> Row::get<std::string>(int index) const;
template <>
[[nodiscard]] Result<std::optional<std::string>> Row::get<std::optional<std::string>>(
    int index) const;

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the arguments to ?1, ?2, ... in order. Integers and bool bind as INTEGER, text as
  // TEXT, std::nullopt as NULL, std::optional as its value or NULL.
  template <class... Args>
  [[nodiscard]] Status bind_all(const Args&... args) {
    int index = 0;
    Status status = ok();
    ((status = status ? bind_value(++index, args) : status), ...);
    (void)index;
    return status;
  }

  // Runs the statement one step: true when a row is ready (row()), false when it has finished.
  [[nodiscard]] Result<bool> step();
  Row row() const { return Row(m_stmt); }
  // Makes the statement ready to run again, with its parameters cleared.
  [[nodiscard]] Status reset();

  // Steps to the end, handing every row to `fn` (which returns Status); the first error stops it.
  template <class F>
  [[nodiscard]] Status for_each(F&& fn) {
    while (TRY(step()))
      TRY(fn(row()));
    return ok();
  }

 private:
  friend class Db;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

  [[nodiscard]] Status bound(int rc) const;
  [[nodiscard]] Status bind_null(int index);
  [[nodiscard]] Status bind_int64(int index, std::int64_t value);
  [[nodiscard]] Status bind_text(int index, std::string_view value);

  template <class T>
  [[nodiscard]] Status bind_value(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
      return bind_null(index);
    } else if constexpr (db_detail::IsOptional<T>::value) {
      return value ? bind_value(index, *value) : bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      static_assert(sizeof(T) < sizeof(std::int64_t) || std::is_signed_v<T>,
                    "unsigned 64-bit values do not fit SQLite's INTEGER");
      return bind_int64(index, static_cast<std::int64_t>(value));
    } else {
      static_assert(std::is_convertible_v<const T&, std::string_view>,
                    "unsupported parameter type");
      return bind_text(index, std::string_view(value));
    }
  }

  sqlite3* m_db;
  sqlite3_stmt* m_stmt;
};

class Db {
 public:
  // Opens (creating when missing) a database file read-write, with URI file names, extended
  // result codes and without SQLite's own connection mutex: the connection is used by one thread
  // at a time, which the owner guarantees (AppState keeps it behind a mutex).
  [[nodiscard]] static Result<Db> open(const std::filesystem::path& file);

  Db(Db&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs a batch of statements without parameters (schema texts, pragmas, BEGIN/COMMIT).
  [[nodiscard]] Status exec(std::string_view sql);
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);

  // Prepares one statement, binds the arguments and runs it to the end; rows it yields are
  // skipped. Returns the number of rows it changed.
  template <class... Args>
  [[nodiscard]] Result<int> execute(std::string_view sql, const Args&... args) {
    Statement stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    while (TRY(stmt.step())) {
    }
    return changes();
  }

  // The first column of the first row as T, or none when the query yields no row.
  template <class T, class... Args>
  [[nodiscard]] Result<std::optional<T>> query_value(std::string_view sql, const Args&... args) {
    Statement stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    if (!TRY(stmt.step())) return std::optional<T>();
    return stmt.row().get<T>(0);
  }

  // Like query_value, but a query without rows is a Db error.
  template <class T, class... Args>
  [[nodiscard]] Result<T> query_one(std::string_view sql, const Args&... args) {
    std::optional<T> value = TRY(query_value<T>(sql, args...));
    if (!value) return fail(no_rows_error());
    return std::move(*value);
  }

  // The first row mapped by `map` (a function from const Row& to Result<T>), or none.
  template <class F, class... Args>
  [[nodiscard]] auto query_row(std::string_view sql, F&& map, const Args&... args)
      -> Result<std::optional<typename std::invoke_result_t<F&, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<F&, const Row&>::value_type;
    Statement stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    if (!TRY(stmt.step())) return std::optional<T>();
    return std::optional<T>(TRY(map(stmt.row())));
  }

  // Every row mapped by `map`, in the order of the query. The first failing row fails it all.
  template <class F, class... Args>
  [[nodiscard]] auto query_rows(std::string_view sql, F&& map, const Args&... args)
      -> Result<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>> {
    std::vector<typename std::invoke_result_t<F&, const Row&>::value_type> rows;
    Statement stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    TRY(stmt.for_each([&](const Row& row) -> Status {
      rows.push_back(TRY(map(row)));
      return ok();
    }));
    return rows;
  }

  // The row id of the last successful insert on this connection.
  std::int64_t last_insert_rowid() const;
  // The number of rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;
  [[nodiscard]] Status set_busy_timeout(std::chrono::milliseconds timeout);
  // Whether closing the last connection copies the write-ahead log into the main file and deletes
  // the log (SQLite's default). Off while a file is not yet known to be sound, so that a damaged
  // one is left exactly as it was found.
  [[nodiscard]] Status set_checkpoint_on_close(bool enabled);

  // The raw handle, for what this layer does not cover.
  sqlite3* handle() const { return m_db; }

  // A Db error with this result code and the connection's current message.
  AppError error(int result_code) const;
  static AppError no_rows_error();

 private:
  explicit Db(sqlite3* db) : m_db(db) {}

  sqlite3* m_db;
};

// A deferred transaction that rolls back when it ends without a successful commit.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(Db& db);

  Transaction(Transaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Status commit();

 private:
  explicit Transaction(Db& db) : m_db(&db) {}

  Db* m_db;
};

}  // namespace velnar
