#ifndef VESKAR_TOOLS_SDE_IMPORT_SQLITE_WRITER_H_
#define VESKAR_TOOLS_SDE_IMPORT_SQLITE_WRITER_H_

// The thin write side of SQLite the importer needs: a database being built and prepared insert
// statements. The program itself only ever reads the file; this stays with the importer.
//
// Not thread-safe: one builder thread owns the database and its statements. Statements must be
// destroyed before the database is closed.

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"

namespace veskar::sde_import {

// One bound value; nullptr_t is SQL NULL.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string_view>;

template <typename T>
SqlValue OrNull(const std::optional<T>& v) {
  if (!v) return nullptr;
  return SqlValue(*v);
}

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement() = default;

  // Binds the values to ?1..?N in order and runs the statement once.
  platform::Status Run(std::initializer_list<SqlValue> values);

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class Database {
 public:
  // Opens (creating if needed) a database file for writing.
  static platform::Result<Database> Create(const std::string& path);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database() = default;

  platform::Status Exec(std::string_view sql);
  platform::Result<Statement> Prepare(std::string_view sql);
  // The single integer of a query such as SELECT COUNT(*).
  platform::Result<int64_t> QueryInt(std::string_view sql);
  // Closes now and reports the outcome (the destructor closes silently).
  platform::Status Close();

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}

  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace veskar::sde_import

#endif  // VESKAR_TOOLS_SDE_IMPORT_SQLITE_WRITER_H_
