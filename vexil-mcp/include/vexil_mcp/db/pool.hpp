// Connections to the state database and the pool that shares them between threads.
//
// The pool hands out at most `max_connections` connections; a caller waits in arrival order, at
// most `acquire_timeout`, for one to come back. Idle connections past `idle_timeout` and
// connections past `max_lifetime` are closed instead of being reused. Each connection keeps up to
// `statement_cache_capacity` prepared statements. An in-memory database is held open by a
// connection of the pool's own for as long as any copy of the pool or a held connection lives.
// Any thread may call acquire(); one held connection is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "vexil_mcp/db/url.hpp"

struct sqlite3;
namespace SQLite {
class Database;
}  // namespace SQLite

namespace vexil_mcp::db {

// A failure reported by SQLite: its message and (extended) result code.
class DatabaseError : public platform::Error {
 public:
  DatabaseError(const std::string& message, int code, int extended_code)
      : platform::Error(message), m_code(code), m_extended_code(extended_code) {}

  int code() const noexcept { return m_code; }
  int extended_code() const noexcept { return m_extended_code; }
  bool is_constraint_violation() const noexcept;
  bool is_busy() const noexcept;

 private:
  int m_code;
  int m_extended_code;
};

// A row value that does not fit its record field (NULL where a value is required, wrong type).
class DecodeError : public platform::Error {
 public:
  using platform::Error::Error;
};

// One prepared statement in use. Parameters are bound by position (1-based); the statement is
// reset and its bindings cleared when the object goes, so it never holds a read lock afterwards.
struct PreparedStatement;

class Query {
 public:
  explicit Query(PreparedStatement& statement) noexcept : m_statement(&statement) {}
  Query(Query&& other) noexcept : m_statement(other.m_statement) { other.m_statement = nullptr; }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query& operator=(Query&&) = delete;
  ~Query();

  Query& bind(int index, std::int64_t value);
  Query& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Query& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Query& bind(int index, std::uint64_t value) = delete;  // would not fit every value
  Query& bind(int index, std::string_view value);
  Query& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Query& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Query& bind(int index, std::span<const unsigned char> value);
  Query& bind(int index, const std::vector<unsigned char>& value) {
    return bind(index, std::span<const unsigned char>(value));
  }
  Query& bind(int index, std::nullopt_t);
  template <class T>
  Query& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // Binds every argument in order, starting at position 1.
  template <class... Args>
  Query& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row; false when there is none left.
  bool step();
  // Runs the statement to its end; the number of rows it changed.
  std::uint64_t execute();

  // Values of the current row by column name. Throw DecodeError for NULL where a value is required
  // or a value of another SQLite type; DatabaseError for an unknown column.
  std::int64_t integer(const char* column) const;
  std::optional<std::int64_t> optional_integer(const char* column) const;
  bool boolean(const char* column) const;
  std::string text(const char* column) const;
  std::optional<std::string> optional_text(const char* column) const;
  std::vector<unsigned char> bytes(const char* column) const;
  std::optional<std::vector<unsigned char>> optional_bytes(const char* column) const;
  // The first column as an integer (COUNT(*) and the like).
  std::int64_t first_integer() const;

 private:
  int index_of(const char* column) const;

  PreparedStatement* m_statement;
};

// One open connection with its statement cache. Not synchronised: one thread at a time.
class Connection {
 public:
  Connection(const ConnectTarget& target, std::chrono::milliseconds busy_timeout, std::size_t cache_capacity);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The cached prepared statement for `sql` (prepared on first use; the least recently used one
  // is dropped when the cache is full).
  Query prepare(std::string_view sql);
  // Runs one or more statements without parameters (migration scripts, BEGIN, COMMIT).
  void execute_script(const std::string& sql);
  // True while an explicit transaction is open on this connection.
  bool in_transaction() const noexcept;
  sqlite3* handle() const noexcept;

 private:
  std::unique_ptr<SQLite::Database> m_database;
  std::vector<std::unique_ptr<PreparedStatement>> m_cache;
  std::size_t m_capacity;
  std::uint64_t m_clock = 0;
};

// An explicit write transaction: BEGIN IMMEDIATE at construction (takes the write lock at once,
// waiting up to the busy timeout), COMMIT on commit(), ROLLBACK when dropped uncommitted.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  Connection* m_connection;
  bool m_open = true;
};

struct PoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds busy_timeout{5'000};
  std::size_t statement_cache_capacity = 100;
};

namespace detail {
struct PoolState;
struct Slot;
}  // namespace detail

// A connection borrowed from the pool; it goes back (with any open transaction rolled back) when
// this object is dropped.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<detail::PoolState> state, std::unique_ptr<detail::Slot> slot) noexcept;
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

  Connection& operator*() const noexcept;
  Connection* operator->() const noexcept;

 private:
  std::shared_ptr<detail::PoolState> m_state;
  std::unique_ptr<detail::Slot> m_slot;
};

// The state-database pool. Cheap to copy; all copies share the same connections.
class Pool {
 public:
  // Opens nothing yet except, for an in-memory database, the connection that keeps it alive.
  explicit Pool(ConnectTarget target, PoolOptions options = {});

  // A free connection: an idle one, a new one while fewer than max_connections are open, or the
  // next one handed back, waiting in arrival order. Throws "pool timed out while waiting for an
  // open connection" after acquire_timeout, or the DatabaseError of a failed open.
  PooledConnection acquire() const;

  // The pool's own reader/writer gate, taken before acquire() and held until the statement or
  // transaction is done: readers share it, a writer holds it alone, callers are let in in arrival
  // order. SQLite lets only one writer at a time into a file and, in rollback-journal mode, a
  // commit shuts readers out; queueing here instead of in SQLite's busy handler (which polls with
  // growing sleeps) keeps the callers of one process from starving each other into the busy
  // timeout. Never take it while holding a connection. Throws the pool timeout after
  // acquire_timeout.
  class GateGuard {
   public:
    GateGuard(std::shared_ptr<detail::PoolState> state, bool writer) noexcept
        : m_state(std::move(state)), m_writer(writer) {}
    GateGuard(GateGuard&& other) noexcept = default;
    GateGuard(const GateGuard&) = delete;
    GateGuard& operator=(const GateGuard&) = delete;
    GateGuard& operator=(GateGuard&&) = delete;
    ~GateGuard();

   private:
    std::shared_ptr<detail::PoolState> m_state;
    bool m_writer;
  };
  GateGuard enter_reading() const;
  GateGuard enter_writing() const;

  std::size_t open_connections() const;
  std::size_t idle_connections() const;
  std::size_t waiting_callers() const;

 private:
  std::shared_ptr<detail::PoolState> m_state;
};

}  // namespace vexil_mcp::db
