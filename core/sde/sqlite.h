#ifndef VESKAR_CORE_SDE_SQLITE_H_
#define VESKAR_CORE_SDE_SQLITE_H_

// A thin RAII layer over sqlite3, the only code that calls it: read-only connections for the
// static-data handle, prepared statements with typed binding, and column getters that say
// "unreadable" instead of inventing a zero. The importer, which builds the file the handle
// later reads, opens it for writing through the same layer. No header here includes
// sqlite3.h.
//
// A Connection is used by one thread at a time; the pool hands it out under a lease.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace veskar::sde {

class Connection;
class ConnectionPool;

// A connection's kept statement; `in_use` while a Statement holds it.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// One prepared statement. Binding is positional (BindAll binds ?1, ?2, ... in order).
// Destroying it resets the statement and hands it back to its connection's cache.
// A statement that failed to prepare or bind reports kError from its first Step.
class Statement {
 public:
  enum class StepResult { kRow, kDone, kError };

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  template <typename... Args>
  Statement& BindAll(const Args&... args) {
    int index = 1;
    (Bind(index++, args), ...);
    return *this;
  }

  // Binds one value at a 1-based position: integers, reals, texts, or nullopt/an
  // empty optional as NULL.
  template <typename T>
  Statement& Bind(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t>) {
      BindNull(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      BindInt(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      BindInt(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      BindReal(index, static_cast<double>(value));
    } else {
      BindText(index, std::string_view(value));
    }
    return *this;
  }
  template <typename T>
  Statement& Bind(int index, const std::optional<T>& value) {
    if (value) return Bind(index, *value);
    BindNull(index);
    return *this;
  }

  StepResult Step();

  // Back to the start with nothing bound, so the statement can run again with new values.
  // A statement that failed to prepare keeps its error.
  void Reset();

  // Column getters for the current row. Each gives nullopt for NULL and for a value
  // that does not convert exactly: a text that is not a whole number read as an
  // integer, a real with a fraction read as an integer, and so on.
  std::optional<std::int64_t> Int(int column) const;
  std::optional<double> Real(int column) const;
  std::optional<std::string> Text(int column) const;

  // SQLite's message for the last failure, empty when there was none.
  const std::string& error() const { return error_; }

 private:
  friend class Connection;
  Statement(Connection* connection, sqlite3_stmt* stmt, CachedStatement* slot, std::string error);

  void BindInt(int index, std::int64_t value);
  void BindReal(int index, double value);
  void BindText(int index, std::string_view value);
  void BindNull(int index);
  void NoteBindFailure(int rc);

  Connection* connection_;
  sqlite3_stmt* stmt_;
  CachedStatement* slot_;  // null for a statement prepared for one use
  std::string error_;
};

// Binds every element of `values` in order, for an IN list written with one "?" each.
template <typename T>
void BindList(Statement& st, const std::vector<T>& values, int first_index = 1);

// "?,?,?" with `count` placeholders, for IN lists. Only program text goes into SQL.
std::string Placeholders(std::size_t count);

// A connection to one database file, read-only unless opened for writing. Keeps its
// prepared statements for reuse, so a lookup costs a bind and a step rather than a parse.
// Every Statement must be destroyed before its Connection.
class Connection {
 public:
  // Opens `uri` (a "file:" URI) read-only; SQLite's own message on failure.
  static platform::Result<std::unique_ptr<Connection>> Open(const std::string& uri);
  // Opens the file at `path` (a plain path, not a URI) for reading and writing, creating it
  // when missing; SQLite's own message on failure.
  static platform::Result<std::unique_ptr<Connection>> OpenForWriting(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement Prepare(std::string_view sql);

  // Runs statements that return no rows (a pragma, BEGIN, CREATE TABLE, ...), several
  // separated by ";" if need be; SQLite's own message on failure.
  platform::Status Exec(std::string_view sql);

  // Closes the file now and says whether that worked, which the destructor cannot: a
  // written file's last pages go out here. Fails, and stays open, while a Statement is
  // still alive. Nothing else may be called afterwards.
  platform::Status Close();

  // Reads the schema catalogue, so a file that is not a database fails here.
  platform::Status Ping();

  // True when the catalogue lists a table (not a view) of exactly this name. The file
  // is opened immutable, so its catalogue cannot change under the connection and each
  // name is looked up once; a failed query counts as false and is asked again.
  bool HasTable(std::string_view name);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  // Lookups by string_view, without building a key string per statement.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  sqlite3* db_;
  TextMap<CachedStatement> cache_;
  TextMap<bool> tables_;
};

// A connection taken from the pool; gives it back when destroyed. Empty when the
// pool had none to give.
class ConnectionLease {
 public:
  ConnectionLease() = default;
  ConnectionLease(ConnectionLease&&) noexcept = default;
  ConnectionLease& operator=(ConnectionLease&&) noexcept;
  ~ConnectionLease();
  explicit operator bool() const { return connection_ != nullptr; }
  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

 private:
  friend class ConnectionPool;
  ConnectionLease(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection);
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> connection_;
};

// A small pool of read-only connections to one file, opened on demand up to a fixed
// count. Acquire blocks while all are in use. After Close no lease is handed out; a
// connection still leased is closed when its lease ends. Thread-safe; shared through
// a shared_ptr so a lease never outlives the pool it returns to.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Opens the first connection and pings it; either failure is returned unchanged.
  static platform::Result<std::shared_ptr<ConnectionPool>> Open(std::string uri,
                                                                std::size_t max_connections);

  // An empty lease when the pool is closed or a new connection cannot be opened.
  ConnectionLease Acquire();
  platform::Status Close();
  bool IsClosed() const;

  ConnectionPool(std::string uri, std::size_t max_connections)
      : uri_(std::move(uri)), max_connections_(max_connections) {}

 private:
  friend class ConnectionLease;
  void Release(std::unique_ptr<Connection> connection);

  const std::string uri_;
  const std::size_t max_connections_;
  mutable std::mutex mu_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;  // idle + leased + being opened
  bool closed_ = false;
};

// The "file:" URI for `path`, opened read-only and immutable. Every byte outside the
// unreserved set and "/" is percent-encoded, so "?", "#" and "%" in a file name stay
// part of the name instead of starting a query or an escape, and a path can never add
// options of its own.
//
// Immutable: the static-data file is never written while the program runs; a new
// version replaces it by a rename, which leaves an open connection on the old file. So
// SQLite may skip the locking and change checks it would otherwise make around every
// statement, which cost far more than a point lookup itself.
std::string ReadOnlyURI(std::string_view path);

template <typename T>
void BindList(Statement& st, const std::vector<T>& values, int first_index) {
  int index = first_index;
  for (const auto& v : values) st.Bind(index++, v);
}

}  // namespace veskar::sde

#endif  // VESKAR_CORE_SDE_SQLITE_H_
