#include "core/sde/sqlite.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace veskar::sde {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;

// Enough for every fixed query of the handle; IN lists of unusual lengths beyond it
// are prepared per use instead of growing the cache without bound.
constexpr std::size_t kStatementCacheSize = 96;

std::optional<std::int64_t> ParseWholeInt(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> ParseWholeReal(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> IntegralReal(double v) {
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(v) || v != std::trunc(v) || v >= kLimit || v < -kLimit) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(v);
}

std::string_view ColumnBytes(sqlite3_stmt* stmt, int column) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  int size = sqlite3_column_bytes(stmt, column);
  if (data == nullptr) return {};
  return std::string_view(data, static_cast<std::size_t>(size));
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

// ---- Statement ----

Statement::Statement(Connection* connection, sqlite3_stmt* stmt, CachedStatement* slot,
                     std::string error)
    : connection_(connection), stmt_(stmt), slot_(slot), error_(std::move(error)) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)),
      error_(std::move(other.error_)) {}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (slot_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

void Statement::NoteBindFailure(int rc) {
  if (rc != SQLITE_OK && error_.empty()) {
    error_ = stmt_ ? sqlite3_errmsg(sqlite3_db_handle(stmt_)) : sqlite3_errstr(rc);
    if (error_.empty()) error_ = "bind failed";
  }
}

void Statement::BindInt(int index, std::int64_t value) {
  if (stmt_ == nullptr) return;
  NoteBindFailure(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::BindReal(int index, double value) {
  if (stmt_ == nullptr) return;
  NoteBindFailure(sqlite3_bind_double(stmt_, index, value));
}

void Statement::BindText(int index, std::string_view value) {
  if (stmt_ == nullptr) return;
  NoteBindFailure(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::BindNull(int index) {
  if (stmt_ == nullptr) return;
  NoteBindFailure(sqlite3_bind_null(stmt_, index));
}

Statement::StepResult Statement::Step() {
  if (stmt_ == nullptr || !error_.empty()) {
    if (error_.empty()) error_ = "statement not prepared";
    return StepResult::kError;
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::kRow;
  if (rc == SQLITE_DONE) return StepResult::kDone;
  error_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
  return StepResult::kError;
}

void Statement::Reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  error_.clear();
}

std::optional<std::int64_t> Statement::Int(int column) const {
  if (stmt_ == nullptr || column < 0 || column >= sqlite3_column_count(stmt_)) {
    return std::nullopt;
  }
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt_, column);
    case SQLITE_FLOAT:
      return IntegralReal(sqlite3_column_double(stmt_, column));
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return ParseWholeInt(ColumnBytes(stmt_, column));
    default:
      return std::nullopt;
  }
}

std::optional<double> Statement::Real(int column) const {
  if (stmt_ == nullptr || column < 0 || column >= sqlite3_column_count(stmt_)) {
    return std::nullopt;
  }
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt_, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, column);
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return ParseWholeReal(ColumnBytes(stmt_, column));
    default:
      return std::nullopt;
  }
}

std::optional<std::string> Statement::Text(int column) const {
  if (stmt_ == nullptr || column < 0 || column >= sqlite3_column_count(stmt_)) {
    return std::nullopt;
  }
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return std::string(ColumnBytes(stmt_, column));
}

std::string Placeholders(std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('?');
  }
  return out;
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& uri) {
  sqlite3* db = nullptr;
  // URI handling is asked for explicitly: a build without it would otherwise look
  // for a file literally named "file:...?mode=ro".
  int rc = sqlite3_open_v2(uri.c_str(), &db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Error(std::move(message));
  }
  return std::unique_ptr<Connection>(new Connection(db));
}

Result<std::unique_ptr<Connection>> Connection::OpenForWriting(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Error(std::move(message));
  }
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db_);
}

Statement Connection::Prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(this, it->second.stmt, &it->second, "");
  }
  const bool cache = it == cache_.end() && cache_.size() < kStatementCacheSize;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              cache ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK || stmt == nullptr) {
    std::string message = rc != SQLITE_OK ? sqlite3_errmsg(db_) : "empty statement";
    sqlite3_finalize(stmt);
    return Statement(this, nullptr, nullptr, std::move(message));
  }
  CachedStatement* slot = nullptr;
  if (cache) {
    // unordered_map nodes never move, so the slot pointer stays valid.
    slot = &cache_.emplace(std::string(sql), CachedStatement{stmt, true}).first->second;
  }
  return Statement(this, stmt, slot, "");
}

Status Connection::Exec(std::string_view sql) {
  const std::string text(sql);  // sqlite3_exec wants a terminated string
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string cause = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return Error(std::move(cause));
}

Status Connection::Close() {
  // Kept statements not in use go first; one still held keeps the file open, and
  // sqlite3_close then refuses, which is the failure to report.
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second.in_use) {
      ++it;
      continue;
    }
    sqlite3_finalize(it->second.stmt);
    it = cache_.erase(it);
  }
  if (sqlite3_close(db_) != SQLITE_OK) return Error(sqlite3_errmsg(db_));
  db_ = nullptr;
  return {};
}

Status Connection::Ping() {
  Statement st = Prepare("SELECT count(*) FROM sqlite_master");
  if (st.Step() != Statement::StepResult::kRow) return Error(st.error());
  return {};
}

bool Connection::HasTable(std::string_view name) {
  if (auto it = tables_.find(name); it != tables_.end()) return it->second;
  Statement st = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.BindAll(name);
  switch (st.Step()) {
    case Statement::StepResult::kRow:
      tables_.emplace(std::string(name), true);
      return true;
    case Statement::StepResult::kDone:
      tables_.emplace(std::string(name), false);
      return false;
    case Statement::StepResult::kError:
      return false;
  }
  return false;
}

// ---- ConnectionPool ----

ConnectionLease::ConnectionLease(std::shared_ptr<ConnectionPool> pool,
                                 std::unique_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

ConnectionLease& ConnectionLease::operator=(ConnectionLease&& other) noexcept {
  if (this != &other) {
    if (pool_ && connection_) pool_->Release(std::move(connection_));
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

ConnectionLease::~ConnectionLease() {
  if (pool_ && connection_) pool_->Release(std::move(connection_));
}

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::Open(std::string uri,
                                                             std::size_t max_connections) {
  auto first = Connection::Open(uri);
  if (!first) return first.error();
  if (Status ping = (*first)->Ping(); !ping) return ping.error();
  auto pool = std::make_shared<ConnectionPool>(std::move(uri), max_connections);
  pool->idle_.push_back(std::move(*first));
  pool->open_ = 1;
  return pool;
}

ConnectionLease ConnectionPool::Acquire() {
  std::unique_lock lock(mu_);
  available_.wait(lock, [&] { return closed_ || !idle_.empty() || open_ < max_connections_; });
  if (closed_) return {};
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return ConnectionLease(shared_from_this(), std::move(connection));
  }
  ++open_;  // reserve the slot, then open outside the lock
  lock.unlock();
  auto opened = Connection::Open(uri_);
  if (!opened) {
    lock.lock();
    --open_;
    available_.notify_one();
    return {};
  }
  return ConnectionLease(shared_from_this(), std::move(*opened));
}

void ConnectionPool::Release(std::unique_ptr<Connection> connection) {
  std::unique_lock lock(mu_);
  if (closed_) {
    --open_;
    lock.unlock();
    connection.reset();
    return;
  }
  idle_.push_back(std::move(connection));
  lock.unlock();
  available_.notify_one();
}

Status ConnectionPool::Close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    idle.swap(idle_);
    open_ -= idle.size();
  }
  available_.notify_all();
  // Cached statements are finalized first, so closing a connection cannot be refused
  // as busy; connections still leased close when their lease ends.
  idle.clear();
  return {};
}

bool ConnectionPool::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::string ReadOnlyURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // An absolute path gets an empty authority ("file:///..."), so a path that starts
  // with "//" is never read as a host name.
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (unsigned char c : path) {
    if (IsUnreserved(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  uri += "?mode=ro&immutable=1";
  return uri;
}

}  // namespace veskar::sde
