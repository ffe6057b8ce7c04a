#include "tools/sde_import/sqlite_writer.h"

#include <string>

namespace veskar::sde_import {

using platform::Error;
using platform::Result;
using platform::Status;

namespace {

Error SqlError(sqlite3* db, std::string_view op) {
  return Error(std::string(op) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Status Statement::Run(std::initializer_list<SqlValue> values) {
  sqlite3_stmt* s = stmt_.get();
  int i = 1;
  for (const SqlValue& v : values) {
    int rc = SQLITE_OK;
    if (const int64_t* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(s, i, *n);
    } else if (const double* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(s, i, *d);
    } else if (const std::string_view* t = std::get_if<std::string_view>(&v)) {
      // The text outlives the step below, so SQLite need not copy it.
      rc = sqlite3_bind_text(s, i, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
    } else {
      rc = sqlite3_bind_null(s, i);
    }
    if (rc != SQLITE_OK) return SqlError(db_, "bind");
    ++i;
  }
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return SqlError(db_, "insert");
  return {};
}

Result<Database> Database::Create(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database db(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) return SqlError(raw, "open " + path);
  return db;
}

Status Database::Exec(std::string_view sql) {
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string cause = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return Error("exec: " + cause);
  }
  return {};
}

Result<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  Statement stmt(db_.get(), s);
  if (rc != SQLITE_OK) return SqlError(db_.get(), "prepare");
  return stmt;
}

Result<int64_t> Database::QueryInt(std::string_view sql) {
  Result<Statement> stmt = Prepare(sql);
  if (!stmt) return stmt.error();
  sqlite3_stmt* s = stmt->stmt_.get();
  if (sqlite3_step(s) != SQLITE_ROW) return SqlError(db_.get(), "query");
  return static_cast<int64_t>(sqlite3_column_int64(s, 0));
}

Status Database::Close() {
  sqlite3* db = db_.release();
  if (db != nullptr && sqlite3_close(db) != SQLITE_OK) {
    Error e = SqlError(db, "close");
    sqlite3_close_v2(db);
    return e;
  }
  return {};
}

}  // namespace veskar::sde_import
