/*
 * Wraps SQLite in layers: typed statement access, a connection with a cache of prepared
 * statements, and a pool that lends connections to threads. A caller acquires a connection,
 * prepares a Query, binds, steps and reads columns; destroying the Query resets the statement for
 * reuse, and destroying the lease hands the connection to the longest waiter or back to the idle
 * list. One mutex guards the slots, waiters and open count, another a first-come reader/writer
 * gate. acquire does not touch that gate, so callers enter it themselves.
 */
#include "vexil_mcp/db/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

namespace vexil_mcp::db {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a SQLiteCpp call; its exception becomes a DatabaseError with SQLite's codes.
template <class F>
decltype(auto) sqlite_call(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const SQLite::Exception& e) {
    throw DatabaseError(e.what(), e.getErrorCode(), e.getExtendedErrorCode());
  }
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

[[noreturn]] void mismatch(const char* column, const char* expected, int found) {
  throw DecodeError(fmt::format("decoding column `{}`: expected {}, found {}", column, expected, type_name(found)));
}

}  // namespace

// The low byte of an extended code is the primary code: a failed UNIQUE gives 2067, and 2067 &
// 0xff is 19, SQLITE_CONSTRAINT. The mask therefore works for both kinds of code.
bool DatabaseError::is_constraint_violation() const noexcept { return (m_code & 0xff) == SQLITE_CONSTRAINT; }

bool DatabaseError::is_busy() const noexcept { return (m_code & 0xff) == SQLITE_BUSY; }

// One cached statement of a connection with the names of its result columns.
struct PreparedStatement {
  std::string sql;
  sqlite3_stmt* statement = nullptr;
  std::vector<std::string> columns;  // filled on first lookup by name
  std::uint64_t last_used = 0;

  PreparedStatement() = default;
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;
  ~PreparedStatement() { sqlite3_finalize(statement); }

  // Must run right after the failed call, because SQLite keeps only the latest error of a
  // connection.
  [[noreturn]] void fail() const {
    sqlite3* db = sqlite3_db_handle(statement);
    throw DatabaseError(sqlite3_errmsg(db), sqlite3_errcode(db), sqlite3_extended_errcode(db));
  }
  void check_bind(int rc) const {
    if (rc != SQLITE_OK) {
      fail();
    }
  }
};

// ---- Query

Query::~Query() {
  if (m_statement != nullptr) {
    // A reset failure repeats the error of the last step, which was already reported.
    (void)sqlite3_reset(m_statement->statement);
    // A reset keeps the bindings, so they are cleared apart; otherwise the next user of the cached
    // statement could run with old values.
    sqlite3_clear_bindings(m_statement->statement);
  }
}

Query& Query::bind(int index, std::int64_t value) {
  m_statement->check_bind(sqlite3_bind_int64(m_statement->statement, index, value));
  return *this;
}

Query& Query::bind(int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay an empty TEXT.
  const char* data = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go as soon as bind
  // returns. Parameter indexes start at 1.
  m_statement->check_bind(
      sqlite3_bind_text64(m_statement->statement, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Query& Query::bind(int index, std::span<const unsigned char> value) {
  // A null pointer would bind NULL; an empty blob must stay a zero-length BLOB.
  m_statement->check_bind(value.empty() ? sqlite3_bind_zeroblob(m_statement->statement, index, 0)
                                        : sqlite3_bind_blob64(m_statement->statement, index, value.data(),
                                                              value.size(), SQLITE_TRANSIENT));
  return *this;
}

Query& Query::bind(int index, std::nullopt_t) {
  m_statement->check_bind(sqlite3_bind_null(m_statement->statement, index));
  return *this;
}

// True means a row is ready to read, false that the statement has finished. Any other result
// throws, including SQLITE_BUSY once the busy timeout has run out.
bool Query::step() {
  const int rc = sqlite3_step(m_statement->statement);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  m_statement->fail();
}

// Runs to the end and drops any rows. sqlite3_changes64 reports the latest INSERT, UPDATE or
// DELETE on the connection, so the result says nothing about a SELECT or a schema statement.
std::uint64_t Query::execute() {
  while (step()) {
  }
  return static_cast<std::uint64_t>(sqlite3_changes64(sqlite3_db_handle(m_statement->statement)));
}

// Names are read once per cached statement and kept for later Queries. With duplicate names the
// leftmost column wins, and matching is case-sensitive.
int Query::index_of(const char* column) const {
  sqlite3_stmt* st = m_statement->statement;
  std::vector<std::string>& names = m_statement->columns;
  if (names.empty()) {
    const int count = sqlite3_column_count(st);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(st, i);
      names.emplace_back(name != nullptr ? name : "");
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == column) {
      return static_cast<int>(i);
    }
  }
  throw DecodeError(fmt::format("no column found for name: {}", column));
}

std::optional<std::int64_t> Query::optional_integer(const char* column) const {
  sqlite3_stmt* st = m_statement->statement;
  const int i = index_of(column);
  const int type = sqlite3_column_type(st, i);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  // Checked before the value is fetched, because sqlite3_column_int64 would convert text such as
  // `abc` to 0 without an error.
  if (type != SQLITE_INTEGER) {
    mismatch(column, "INTEGER", type);
  }
  return sqlite3_column_int64(st, i);
}

std::int64_t Query::integer(const char* column) const {
  const std::optional<std::int64_t> value = optional_integer(column);
  if (!value) {
    mismatch(column, "INTEGER", SQLITE_NULL);
  }
  return *value;
}

bool Query::boolean(const char* column) const { return integer(column) != 0; }

std::optional<std::string> Query::optional_text(const char* column) const {
  sqlite3_stmt* st = m_statement->statement;
  const int i = index_of(column);
  const int type = sqlite3_column_type(st, i);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  if (type != SQLITE_TEXT) {
    mismatch(column, "TEXT", type);
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

std::string Query::text(const char* column) const {
  std::optional<std::string> value = optional_text(column);
  if (!value) {
    mismatch(column, "TEXT", SQLITE_NULL);
  }
  return std::move(*value);
}

std::optional<std::vector<unsigned char>> Query::optional_bytes(const char* column) const {
  sqlite3_stmt* st = m_statement->statement;
  const int i = index_of(column);
  const int type = sqlite3_column_type(st, i);
  if (type == SQLITE_NULL) {
    return std::nullopt;
  }
  // TEXT is accepted as bytes too. A zero-length blob yields a null pointer below, which becomes
  // an empty vector and so stays distinct from the nullopt of NULL.
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) {
    mismatch(column, "BLOB", type);
  }
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
  return data == nullptr ? std::vector<unsigned char>{} : std::vector<unsigned char>(data, data + size);
}

std::vector<unsigned char> Query::bytes(const char* column) const {
  std::optional<std::vector<unsigned char>> value = optional_bytes(column);
  if (!value) {
    mismatch(column, "BLOB", SQLITE_NULL);
  }
  return std::move(*value);
}

// Reads by position, so an unnamed expression such as a count needs no alias. step must have
// returned true, and NULL throws like any other wrong type.
std::int64_t Query::first_integer() const {
  sqlite3_stmt* st = m_statement->statement;
  const int type = sqlite3_column_type(st, 0);
  if (type != SQLITE_INTEGER) {
    mismatch(sqlite3_column_name(st, 0), "INTEGER", type);
  }
  return sqlite3_column_int64(st, 0);
}

// ---- Connection

Connection::Connection(const ConnectTarget& target, std::chrono::milliseconds busy_timeout, std::size_t cache_capacity)
    : m_capacity(std::max<std::size_t>(cache_capacity, 1)) {
  // NOMUTEX drops SQLite's per-connection lock, so a Connection may be used by only one thread at
  // a time; the pool keeps to this by lending each to one holder.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= target.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (target.cache == ConnectTarget::Cache::shared_cache) {
    flags |= SQLITE_OPEN_SHAREDCACHE;
  } else if (target.cache == ConnectTarget::Cache::private_cache) {
    flags |= SQLITE_OPEN_PRIVATECACHE;
  }
  sqlite_call([&] {
    m_database = std::make_unique<SQLite::Database>(target.uri.c_str(), flags, static_cast<int>(busy_timeout.count()),
                                                    target.vfs.empty() ? nullptr : target.vfs.c_str());
    // Each connection enforces the schema's foreign keys (and so its ON DELETE CASCADE).
    m_database->exec("PRAGMA foreign_keys = ON");
  });
}

Connection::~Connection() {
  // Statements must be finalised before the database handle closes.
  m_cache.clear();
}

// The exact SQL text is the cache key. Two Queries for the same text share one sqlite3_stmt, so
// the first must be finished before the second is prepared.
Query Connection::prepare(std::string_view sql) {
  ++m_clock;
  for (const std::unique_ptr<PreparedStatement>& cached : m_cache) {
    if (cached->sql == sql) {
      cached->last_used = m_clock;
      return Query(*cached);
    }
  }
  // Evicts the least recently used entry. The capacity is at least 1, so a full cache has an entry
  // to erase. Erasing finalises the statement, so no Query on it may still be in use.
  if (m_cache.size() >= m_capacity) {
    auto oldest = std::min_element(m_cache.begin(), m_cache.end(), [](const auto& a, const auto& b) {
      return a->last_used < b->last_used;
    });
    m_cache.erase(oldest);
  }
  auto prepared = std::make_unique<PreparedStatement>();
  prepared->sql = std::string(sql);
  sqlite3* db = m_database->getHandle();
  const int rc = sqlite3_prepare_v3(db, prepared->sql.c_str(), static_cast<int>(prepared->sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &prepared->statement, nullptr);
  if (rc != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(db), sqlite3_errcode(db), sqlite3_extended_errcode(db));
  }
  prepared->last_used = m_clock;
  m_cache.push_back(std::move(prepared));
  return Query(*m_cache.back());
}

void Connection::execute_script(const std::string& sql) {
  sqlite_call([&] { m_database->exec(sql); });
}

bool Connection::in_transaction() const noexcept { return sqlite3_get_autocommit(m_database->getHandle()) == 0; }

sqlite3* Connection::handle() const noexcept { return m_database->getHandle(); }

// ---- Transaction

Transaction::Transaction(Connection& connection) : m_connection(&connection) {
  // IMMEDIATE takes the write lock up front, so no other writer can change what this transaction
  // reads before it writes.
  connection.execute_script("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // SQLite ends a transaction by itself on some errors; the second test avoids a ROLLBACK with
  // nothing to roll back.
  if (m_open && m_connection->in_transaction()) {
    try {
      m_connection->execute_script("ROLLBACK");
    } catch (const std::exception&) {
      // The pool rolls back again before reuse; nothing more can be done here.
    }
  }
}

void Transaction::commit() {
  m_connection->execute_script("COMMIT");
  // Cleared only after COMMIT succeeded; if it throws, for instance with SQLITE_BUSY, the
  // destructor still rolls back.
  m_open = false;
}

// ---- Pool

namespace detail {

struct Slot {
  std::unique_ptr<Connection> connection;
  Clock::time_point created;
  Clock::time_point last_used;
};

// Lives on the stack of a waiting acquire. Whoever serves it removes it from the queue and sets
// one of the two results, all under the pool mutex.
struct Waiter {
  std::condition_variable ready;
  std::unique_ptr<Slot> handed;  // a connection given back by another caller
  bool may_open = false;         // a free place to open a new connection
};

struct PoolState {
  ConnectTarget target;
  PoolOptions options;
  std::unique_ptr<Connection> keeper;  // holds an in-memory database alive

  // The reader/writer gate: arrivals queue in order; a run of readers at the front enters
  // together, a writer enters alone.
  struct Entrant {
    bool writer;
    bool admitted = false;
  };
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  std::deque<Entrant*> gate_queue;
  std::size_t active_readers = 0;
  bool active_writer = false;

  // With gate_mutex held: admits whoever may enter now.
  void admit() {
    // With reader, reader, writer, reader queued, the first two enter, the writer waits for them
    // to leave, and the last reader stays behind it. A steady flow of readers therefore cannot
    // starve a writer.
    while (!gate_queue.empty() && !active_writer) {
      Entrant* first = gate_queue.front();
      if (first->writer) {
        if (active_readers > 0) {
          break;
        }
        active_writer = true;
      } else {
        ++active_readers;
      }
      first->admitted = true;
      gate_queue.pop_front();
    }
    gate_changed.notify_all();
  }

  void enter(bool writer) {
    Entrant self{writer};
    std::unique_lock lock(gate_mutex);
    gate_queue.push_back(&self);
    admit();
    // The predicate is tested once more at the deadline, so an entrant admitted at the last moment
    // goes in and does not time out.
    if (!gate_changed.wait_for(lock, options.acquire_timeout, [&] { return self.admitted; })) {
      // The queue holds a pointer to this stack frame, so it must go before the throw. If it was a
      // writer at the front, readers behind it may now enter, hence the admit.
      gate_queue.erase(std::find(gate_queue.begin(), gate_queue.end(), &self));
      admit();
      throw platform::MessageError("pool timed out while waiting for an open connection");
    }
  }

  void leave(bool writer) {
    std::lock_guard lock(gate_mutex);
    if (writer) {
      active_writer = false;
    } else {
      --active_readers;
    }
    admit();
  }

  mutable std::mutex mutex;
  std::vector<std::unique_ptr<Slot>> idle;  // most recently returned last
  std::deque<Waiter*> waiters;
  // Counts idle connections, lent ones and places reserved for one being opened. The keeper is not
  // included.
  std::size_t open = 0;

  bool expired(const Slot& slot, Clock::time_point now) const {
    return now - slot.created >= options.max_lifetime || now - slot.last_used >= options.idle_timeout;
  }

  std::unique_ptr<Slot> open_slot() const {
    auto slot = std::make_unique<Slot>();
    slot->connection = std::make_unique<Connection>(target, options.busy_timeout, options.statement_cache_capacity);
    slot->created = slot->last_used = Clock::now();
    return slot;
  }

  // With the lock held: a place freed up; the first waiter may open a connection in it.
  void pass_on_place() {
    // `open` is raised here on the waiter's behalf, so no other caller can take the place before
    // it wakes.
    if (!waiters.empty() && open < options.max_connections) {
      Waiter* first = waiters.front();
      waiters.pop_front();
      ++open;
      first->may_open = true;
      first->ready.notify_one();
    }
  }

  // Opens a connection in a place already counted in `open`; gives the place up on failure.
  std::unique_ptr<Slot> open_counted() {
    try {
      return open_slot();
    } catch (...) {
      // The opening itself ran without the lock. A failed place is passed on, or a waiter could
      // sleep until its deadline although there is room.
      std::lock_guard lock(mutex);
      --open;
      pass_on_place();
      throw;
    }
  }

  void give_back(std::unique_ptr<Slot> slot) {
    bool healthy = true;
    // A transaction left open must not reach the next borrower, so a connection that fails to roll
    // back is closed. This runs before the lock is taken and does not hold up other callers.
    if (slot->connection->in_transaction()) {
      try {
        slot->connection->execute_script("ROLLBACK");
      } catch (const std::exception&) {
        healthy = false;
      }
    }
    slot->last_used = Clock::now();
    std::unique_ptr<Slot> to_close;
    {
      std::lock_guard lock(mutex);
      // last_used was refreshed just above, so the lifetime limit decides here unless idle_timeout
      // is zero or less.
      if (!healthy || expired(*slot, slot->last_used)) {
        to_close = std::move(slot);
        --open;
        pass_on_place();
      } else if (!waiters.empty()) {
        Waiter* first = waiters.front();
        waiters.pop_front();
        // Bypasses the idle list, so a newcomer cannot overtake the longest waiter. The connection
        // stays counted in `open`.
        first->handed = std::move(slot);
        first->ready.notify_one();
      } else {
        idle.push_back(std::move(slot));
      }
    }
    // to_close closes here, outside the lock.
  }
};

}  // namespace detail

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> state,
                                   std::unique_ptr<detail::Slot> slot) noexcept
    : m_state(std::move(state)), m_slot(std::move(slot)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept = default;

// The lease shares ownership of the pool state, so it can still return its connection after the
// Pool is gone. A moved-from lease has no slot and returns nothing.
PooledConnection::~PooledConnection() {
  if (m_slot) {
    m_state->give_back(std::move(m_slot));
  }
}

Connection& PooledConnection::operator*() const noexcept { return *m_slot->connection; }

Connection* PooledConnection::operator->() const noexcept { return m_slot->connection.get(); }

Pool::Pool(ConnectTarget target, PoolOptions options) : m_state(std::make_shared<detail::PoolState>()) {
  m_state->target = std::move(target);
  m_state->options = options;
  if (m_state->options.max_connections == 0) {
    m_state->options.max_connections = 1;
  }
  // SQLite drops an in-memory database when its last connection closes, so one is opened at once
  // and never lent.
  if (m_state->target.in_memory) {
    m_state->keeper =
        std::make_unique<Connection>(m_state->target, m_state->options.busy_timeout, 1);
  }
}

PooledConnection Pool::acquire() const {
  detail::PoolState& state = *m_state;
  const Clock::time_point deadline = Clock::now() + state.options.acquire_timeout;
  // Declared before the lock, so when the function exits the lock is released first and expired
  // connections close outside it.
  std::vector<std::unique_ptr<detail::Slot>> to_close;
  std::unique_lock lock(state.mutex);

  // Callers already waiting go first; only when nobody waits may this caller take a free one.
  if (state.waiters.empty()) {
    const Clock::time_point now = Clock::now();
    // Expired idle connections are closed rather than reused.
    for (auto it = state.idle.begin(); it != state.idle.end();) {
      if (state.expired(**it, now)) {
        to_close.push_back(std::move(*it));
        it = state.idle.erase(it);
        --state.open;
      } else {
        ++it;
      }
    }
    if (!state.idle.empty()) {
      // Takes the most recently returned one, so surplus connections stay at the front and age
      // until they expire.
      std::unique_ptr<detail::Slot> slot = std::move(state.idle.back());
      state.idle.pop_back();
      lock.unlock();
      return PooledConnection(m_state, std::move(slot));
    }
    if (state.open < state.options.max_connections) {
      // The place is counted before unlocking, so callers arriving meanwhile cannot push the total
      // above max_connections.
      ++state.open;
      lock.unlock();
      to_close.clear();
      return PooledConnection(m_state, state.open_counted());
    }
  }

  detail::Waiter waiter;
  state.waiters.push_back(&waiter);
  const bool served =
      waiter.ready.wait_until(lock, deadline, [&] { return waiter.handed != nullptr || waiter.may_open; });
  // The predicate decides even at the deadline, so a waiter served at the last moment does not
  // come here and its connection is not lost. The pointer to this stack object must leave the
  // queue before the throw.
  if (!served) {
    state.waiters.erase(std::find(state.waiters.begin(), state.waiters.end(), &waiter));
    throw platform::MessageError("pool timed out while waiting for an open connection");
  }
  lock.unlock();
  to_close.clear();
  if (waiter.handed) {
    return PooledConnection(m_state, std::move(waiter.handed));
  }
  return PooledConnection(m_state, state.open_counted());
}

Pool::GateGuard::~GateGuard() {
  if (m_state) {
    m_state->leave(m_writer);
  }
}

// Waits up to acquire_timeout. If enter throws, no guard exists and leave is not called, so the
// reader count stays balanced.
Pool::GateGuard Pool::enter_reading() const {
  m_state->enter(false);
  return GateGuard(m_state, false);
}

Pool::GateGuard Pool::enter_writing() const {
  m_state->enter(true);
  return GateGuard(m_state, true);
}

// Includes connections still being opened, and may be out of date as soon as the lock is released.
std::size_t Pool::open_connections() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->open;
}

std::size_t Pool::idle_connections() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->idle.size();
}

std::size_t Pool::waiting_callers() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->waiters.size();
}

}  // namespace vexil_mcp::db
