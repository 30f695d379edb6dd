/*
 * Keeps a registry-like tree of keys and typed values in SQLite files: one store for the current
 * user and one read-only store for the machine. Every path is split and lower-cased, so lookups
 * ignore ASCII case, while the name columns keep the spelling first written. The keys table
 * records each key with its parent's path, and the vals table holds values by key path and
 * lower-case name. Each public call goes through Read or Write, which check the path, take
 * g_mutex, open the store lazily through Acquire and run the work through InTransaction. A
 * Settings::Transaction holds g_mutex and an outer transaction on the user store across many
 * calls, which then nest as savepoints. The AppProfile functions build paths from Software, the
 * registry key and the profile name, and forward to the user store.
 */
#include "platform/settings/settings.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/trace.h"

namespace {

// ---------------------------------------------------------------------------
// Key paths

struct KeyPath {
    std::vector<std::string> parts;  // as given
    std::vector<std::string> lower;  // lower-case parts
    std::string lpath;               // lower-case parts joined with '\'
};

// Only ASCII letters are folded, matching how every lpath, kpath and lname is stored, so any
// lookup must lower its input through this function.
std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Splits a key path; false for a part that is too long or holds a NUL.
bool ParsePath(std::string_view path, KeyPath& out)
{
    // Empty parts are skipped, so leading, trailing and doubled backslashes are ignored. For
    // example, "\Software\\A\" and "Software\A" both give lpath "software\a". An empty or
    // all-backslash path gives no parts and lpath "", which is the root.
    out = KeyPath();
    size_t i = 0;
    // The '<=' lets the last part, after the final backslash or in a path without any backslash,
    // be handled by the same loop.
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty()) {
            if (part.size() > SETTINGS_MAX_NAME || part.find('\0') != std::string_view::npos)
                return false;
            out.parts.emplace_back(part);
            out.lower.push_back(Lower(part));
            if (!out.lpath.empty())
                out.lpath += '\\';
            out.lpath += out.lower.back();
        }
        i = j + 1;
    }
    return true;
}

bool ValidName(std::string_view name)
{
    // Value names are not split on backslashes; only their length and any NUL are checked.
    return name.size() <= SETTINGS_MAX_NAME && name.find('\0') == std::string_view::npos;
}

// Upper bound of the subtree below lpath: every descendant's path starts with
// lpath + '\' and so sorts before lpath + ']' ('\' is 0x5C, ']' is 0x5D).
std::string SubtreeLow(const std::string& lpath) { return lpath + '\\'; }
// Worked example for lpath "a\b": the range ["a\b\", "a\b]") holds "a\b\c" and "a\b\c\d". It
// excludes "a\b" itself and the sibling "a\bc", because 'c' sorts after ']'. This relies on
// SQLite's default byte-by-byte comparison of TEXT.
std::string SubtreeHigh(const std::string& lpath) { return lpath + ']'; }

// ---------------------------------------------------------------------------
// SQLite helpers

class Stmt {
public:
    // A failed prepare leaves m_stmt null; every Bind then does nothing and Step returns
    // SQLITE_ERROR, so callers see the failure at Step without calling ok().
    Stmt(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    Stmt& Bind(int i, std::string_view s)
    {
        if (m_stmt)
            sqlite3_bind_text(m_stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Bind(int i, int64_t v)
    {
        if (m_stmt)
            sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& BindBlob(int i, const void* p, size_t n)
    {
        if (m_stmt)
            sqlite3_bind_blob(m_stmt, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    // Text, Int and Blob may only be used after Step returned SQLITE_ROW.
    std::string Text(int col)
    {
        const unsigned char* p = sqlite3_column_text(m_stmt, col);
        const int n = sqlite3_column_bytes(m_stmt, col);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    int64_t Int(int col) { return sqlite3_column_int64(m_stmt, col); }
    std::vector<uint8_t> Blob(int col)
    {
        const void* p = sqlite3_column_blob(m_stmt, col);
        const int n = sqlite3_column_bytes(m_stmt, col);
        if (p == nullptr || n <= 0)
            return {};
        const auto* b = static_cast<const uint8_t*>(p);
        return std::vector<uint8_t>(b, b + n);
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

bool Exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        TraceF("Settings - \"%s\" failed: %s", sql, err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return false;
    }
    return true;
}

// The keys table has one row per key and none for the root, whose path is ''. Rows in vals refer
// to keys only through the kpath text, with no foreign key, so every delete must clear both tables
// itself.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " lpath TEXT PRIMARY KEY,"      // lower-case full path
    " parent TEXT NOT NULL,"        // lower-case path of the parent ('' at the top)
    " name TEXT NOT NULL"           // last part as created
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
    "CREATE TABLE IF NOT EXISTS vals("
    " kpath TEXT NOT NULL,"         // lower-case path of the key ('' for the root)
    " lname TEXT NOT NULL,"         // lower-case value name
    " name TEXT NOT NULL,"          // value name as created
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(kpath, lname)"
    ") WITHOUT ROWID;";

// Creates the folders of path (mode 0700 for those we create).
bool MakeFolders(const std::string& dir, mode_t mode)
{
    // Worked example: "/a/b" creates "/a" and then "/a/b"; a relative "a/b" creates "a" and then
    // "a/b". EEXIST is accepted, and the final stat makes sure the whole path is a directory even
    // when its last part already existed as a file.
    if (dir.empty())
        return false;
    std::string cur;
    size_t i = 0;
    while (i < dir.size()) {
        size_t j = dir.find('/', i + 1);
        if (j == std::string::npos)
            j = dir.size();
        cur = dir.substr(0, j);
        if (!cur.empty() && cur != "/" && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        i = j;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the file when missing with exactly `mode`, and tightens the mode of
// an existing file of ours. Never follows a link planted in the file's place.
bool PrepareFile(const std::string& path, mode_t mode)
{
    // O_CREAT applies mode only to a new file, reduced by the umask; the fchmod below restores the
    // bits the umask removed. O_NOFOLLOW makes the open fail when the last part of path is a
    // symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Only a file owned by the effective user is changed; a file with another owner keeps its mode
    // and is still accepted.
    if (ok && (st.st_mode & 07777) != mode && st.st_uid == ::geteuid())
        ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

// How a writable store keeps its journal (see OpenDb).
enum class Journal { Wal, Rollback };

sqlite3* OpenDb(const std::string& path, bool readOnly, bool create, mode_t mode,
                Journal journal = Journal::Wal)
{
    // Only writers create files, so a reader of a missing store gets nullptr and no empty database
    // file is left behind.
    if (create) {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), 0700))
            return nullptr;
        if (!PrepareFile(path, mode))
            return nullptr;
    } else if (::access(path.c_str(), F_OK) != 0) {
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        TraceF("Settings - cannot open %s: %s", path.c_str(), db ? sqlite3_errmsg(db) : "no memory");
        sqlite3_close(db);
        return nullptr;
    }
    // A statement waits up to 5000 ms for a lock held by another connection before failing with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    // Read-only connections neither change the journal mode nor create tables; Acquire checks
    // their tables instead.
    if (!readOnly) {
        // The user store runs in WAL mode with normal syncs: a commit is one
        // append to the log, and a writer killed at any point leaves the
        // last committed state (an unfinished transaction in the log is
        // ignored by the next opener). A machine store is kept in rollback
        // mode, because WAL files cannot be opened where readers may not
        // create the -shm file (/etc).
        const char* pragmas = journal == Journal::Wal
                                  ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                                  : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;";
        if (!Exec(db, pragmas) || !Exec(db, kSchema)) {
            sqlite3_close(db);
            return nullptr;
        }
    }
    return db;
}

// ---------------------------------------------------------------------------
// The two stores

struct Store {
    sqlite3* db = nullptr;
    // Compared with getpid() to detect a connection inherited through fork.
    pid_t pid = 0;          // process that opened db
    std::string path;       // resolved location ("" until first use)
    // Set from the root when path is first resolved; only the machine store is read-only.
    bool readOnly = false;
    bool hasSchema = false; // read-only stores: tables present
};

// Guards both stores. Recursive, because a Settings::Transaction keeps it
// for its whole life while the calls inside take it again.
std::recursive_mutex g_mutex;
// The user store's connection while a Settings::Transaction is open on it.
sqlite3* g_batchDb = nullptr;
Store g_user;
Store g_machine;

// An unset variable and an empty one both give "", and ResolvePath treats both as unset.
std::string EnvOr(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The machine store uses the folder named by its own environment variable, else a fixed folder
// under /etc. The user store uses its own variable's folder, else a subfolder of XDG_CONFIG_HOME
// when that path is absolute, else of $HOME/.config, else of /tmp/.config.
std::string ResolvePath(HKEY root)
{
    std::string dir;
    if (root == HKEY_LOCAL_MACHINE) {
        dir = EnvOr("NORVALE_MACHINE_SETTINGS_DIR");
        if (dir.empty())
            dir = "/etc/norvale";
    } else {
        dir = EnvOr("NORVALE_SETTINGS_DIR");
        if (dir.empty()) {
            std::string base = EnvOr("XDG_CONFIG_HOME");
            if (base.empty() || base[0] != '/') {
                const std::string home = EnvOr("HOME");
                base = (home.empty() ? std::string("/tmp") : home) + "/.config";
            }
            dir = base + "/norvale";
        }
    }
    // Trailing slashes are cut so the file name joins with a single '/'; a lone "/" is kept and
    // gives "/settings.db".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/settings.db";
}

Store* StoreOf(HKEY root)
{
    // Any other root gives nullptr, which the public calls turn into ERROR_INVALID_PARAMETER,
    // false or an empty path.
    if (root == HKEY_CURRENT_USER)
        return &g_user;
    if (root == HKEY_LOCAL_MACHINE)
        return &g_machine;
    return nullptr;
}

// Opens the store behind root for reading (create = false) or writing.
// Returns nullptr when there is nothing to read or it cannot be opened.
// g_mutex held.
sqlite3* Acquire(Store& s, HKEY root, bool write)
{
    if (s.db != nullptr && s.pid != ::getpid()) {
        // Inherited across fork: the connection belongs to the parent; drop
        // it without closing (closing would touch the parent's locks).
        s.db = nullptr;
    }
    // The location is resolved once per store and kept until Release clears it, so environment
    // changes take effect only after ResetStores.
    if (s.path.empty()) {
        s.path = ResolvePath(root);
        s.readOnly = root == HKEY_LOCAL_MACHINE;
    }
    // A read of the user store opens with create false, so before the first write a missing file
    // leaves db null, and the next write creates the file.
    if (s.db == nullptr) {
        if (s.readOnly) {
            s.db = OpenDb(s.path, true, false, 0);
        } else {
            s.db = OpenDb(s.path, false, write, 0600);
            // A writable open has always run kSchema in OpenDb, so both tables are known to exist.
            s.hasSchema = s.db != nullptr;
        }
        if (s.db != nullptr)
            s.pid = ::getpid();
    }
    if (s.db != nullptr && !s.hasSchema) {
        // A machine store may be empty or still being prepared: look again
        // each time until its tables are there.
        Stmt st(s.db, "SELECT count(*) FROM sqlite_master WHERE name IN ('keys','vals')");
        s.hasSchema = st.Step() == SQLITE_ROW && st.Int(0) == 2;
    }
    // A machine store that is open but lacks either table stays open and reads as unavailable.
    if (s.db != nullptr && !s.hasSchema)
        return nullptr;
    return s.db;
}

void Release(Store& s)
{
    // An open Settings::Transaction batch is rolled back first; its object then finds g_batchDb
    // changed and treats the batch as ended.
    if (s.db != nullptr && s.db == g_batchDb) {
        Exec(s.db, "ROLLBACK");
        g_batchDb = nullptr;
    }
    if (s.db != nullptr && s.pid == ::getpid())
        sqlite3_close(s.db);
    s.db = nullptr;
    // Clearing path makes the next Acquire resolve the location again.
    s.path.clear();
    s.hasSchema = false;
}

// Runs body inside a transaction; rolls back unless it returns ERROR_SUCCESS.
template <class F>
long InTransaction(sqlite3* db, bool write, F&& body)
{
    // Inside a batch the work runs in a savepoint named call. RELEASE after ROLLBACK TO undoes
    // only this call's changes and leaves the batch open; nothing is committed until
    // Transaction::Commit.
    if (db == g_batchDb) {
        // Inside a Settings::Transaction: a failing call undoes only itself.
        if (!Exec(db, "SAVEPOINT call"))
            return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
        const long r = body();
        if (r != ERROR_SUCCESS)
            Exec(db, "ROLLBACK TO call");
        Exec(db, "RELEASE call");
        return r;
    }
    // BEGIN IMMEDIATE takes the write lock as the transaction starts, so a busy store is met
    // before any change is made. Readers use a plain BEGIN so all their statements run in one
    // transaction.
    if (!Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN"))
        return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    long r = body();
    if (r == ERROR_SUCCESS) {
        // A failed COMMIT is rolled back and reported as a read or write failure, overriding the
        // body's success.
        if (!Exec(db, "COMMIT")) {
            Exec(db, "ROLLBACK");
            r = write ? ERROR_CANTWRITE : ERROR_CANTREAD;
        }
    } else {
        Exec(db, "ROLLBACK");
    }
    return r;
}

bool KeyExistsDb(sqlite3* db, const KeyPath& kp)
{
    // The root has no row in keys and always exists.
    if (kp.lpath.empty())
        return true;
    Stmt st(db, "SELECT 1 FROM keys WHERE lpath = ?");
    st.Bind(1, kp.lpath);
    return st.Step() == SQLITE_ROW;
}

bool CreateKeyDb(sqlite3* db, const KeyPath& kp)
{
    std::string parent, lpath;
    // Each prefix is inserted with its parent's path; for example, "Software\A" adds ("software",
    // "", "Software") and ("software\a", "software", "A"). INSERT OR IGNORE leaves existing rows
    // alone, so a key keeps the case it was created with. An empty path inserts nothing.
    for (size_t i = 0; i < kp.parts.size(); ++i) {
        if (!lpath.empty())
            lpath += '\\';
        lpath += kp.lower[i];
        Stmt st(db, "INSERT OR IGNORE INTO keys(lpath, parent, name) VALUES(?, ?, ?)");
        st.Bind(1, lpath).Bind(2, parent).Bind(3, kp.parts[i]);
        if (st.Step() != SQLITE_DONE)
            return false;
        parent = lpath;
    }
    return true;
}

long SetValueDb(sqlite3* db, const KeyPath& kp, std::string_view name, uint32_t type, const void* data,
                size_t size)
{
    // Missing ancestors and the value are written in one transaction, so a failed value write
    // leaves no new keys behind.
    return InTransaction(db, true, [&]() -> long {
        if (!CreateKeyDb(db, kp))
            return ERROR_CANTWRITE;
        // An existing value keeps the case of its name, as a key does.
        Stmt st(db,
                "INSERT INTO vals(kpath, lname, name, type, data) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(kpath, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
        // On conflict only type and data change, so the stored name keeps its first spelling.
        st.Bind(1, kp.lpath).Bind(2, Lower(name)).Bind(3, name).Bind(4, static_cast<int64_t>(type));
        st.BindBlob(5, data, size);
        return st.Step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
    });
}

bool ValidValue(uint32_t type, size_t size)
{
    // A REG_DWORD must be exactly 4 bytes, REG_SZ and REG_BINARY may have any size up to the
    // limit, and every other type is refused.
    if (size > SETTINGS_MAX_VALUE)
        return false;
    if (type == REG_DWORD)
        return size == 4;
    return type == REG_SZ || type == REG_BINARY;
}

// Common front of the read calls.
template <class F>
long Read(HKEY root, std::string_view path, F&& body)
{
    Store* s = StoreOf(root);
    if (s == nullptr)
        return ERROR_INVALID_PARAMETER;
    KeyPath kp;
    if (!ParsePath(path, kp))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    sqlite3* db = Acquire(*s, root, false);
    if (db == nullptr) {
        // No user store yet: nothing in it. One that exists but does not
        // open (damaged, not ours) is reported, and left as it is.
        if (!s->readOnly && ::access(s->path.c_str(), F_OK) == 0)
            return ERROR_CANTREAD;
        // A machine store that is missing, will not open or lacks its tables reads as
        // ERROR_FILE_NOT_FOUND.
        return ERROR_FILE_NOT_FOUND;
    }
    return InTransaction(db, false, [&]() -> long { return body(db, kp); });
}

// Common front of the write calls.
template <class F>
long Write(HKEY root, std::string_view path, F&& body)
{
    Store* s = StoreOf(root);
    if (s == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The machine store is refused before the path is checked, so every write to it gives
    // ERROR_ACCESS_DENIED.
    if (root == HKEY_LOCAL_MACHINE)
        return ERROR_ACCESS_DENIED;
    KeyPath kp;
    if (!ParsePath(path, kp))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    sqlite3* db = Acquire(*s, root, true);
    if (db == nullptr)
        return ERROR_CANTOPEN;
    // No transaction is opened here; each write body opens its own through InTransaction, directly
    // or through SetValueDb.
    return body(db, kp);
}

long QueryRaw(sqlite3* db, const KeyPath& kp, std::string_view name, uint32_t& type,
              std::vector<uint8_t>& data)
{
    Stmt st(db, "SELECT type, data FROM vals WHERE kpath = ? AND lname = ?");
    st.Bind(1, kp.lpath).Bind(2, Lower(name));
    const int rc = st.Step();
    // A missing row means the value is missing; whether its key exists is not checked.
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return ERROR_CANTREAD;
    const int64_t t = st.Int(0);
    std::vector<uint8_t> d = st.Blob(1);
    // What is read back obeys the same rules as what is written.
    if (t < 0 || t > 0xFFFFFFFF || !ValidValue(static_cast<uint32_t>(t), d.size()))
        return ERROR_CANTREAD;
    type = static_cast<uint32_t>(t);
    data = std::move(d);
    return ERROR_SUCCESS;
}

long QueryTyped(HKEY root, std::string_view path, std::string_view name, uint32_t want,
                std::vector<uint8_t>& data)
{
    if (!ValidName(name))
        return ERROR_INVALID_PARAMETER;
    return Read(root, path, [&](sqlite3* db, const KeyPath& kp) -> long {
        uint32_t type = REG_NONE;
        std::vector<uint8_t> d;
        const long r = QueryRaw(db, kp, name, type, d);
        if (r != ERROR_SUCCESS)
            return r;
        // A value of another type is reported, not converted.
        if (type != want)
            return ERROR_DATATYPE_MISMATCH;
        data = std::move(d);
        return ERROR_SUCCESS;
    });
}

long DeleteBelow(sqlite3* db, const std::string& lpath)
{
    const std::string lo = SubtreeLow(lpath), hi = SubtreeHigh(lpath);
    Stmt dv(db, "DELETE FROM vals WHERE kpath >= ? AND kpath < ?");
    dv.Bind(1, lo).Bind(2, hi);
    Stmt dk(db, "DELETE FROM keys WHERE lpath >= ? AND lpath < ?");
    dk.Bind(1, lo).Bind(2, hi);
    if (dv.Step() != SQLITE_DONE || dk.Step() != SQLITE_DONE)
        return ERROR_CANTWRITE;
    return ERROR_SUCCESS;
}

}  // namespace

namespace Settings {

bool KeyExists(HKEY root, std::string_view path)
{
    if (StoreOf(root) == nullptr)
        return false;
    if (path.find_first_not_of('\\') == std::string_view::npos)
        return true;  // the root itself
    return Read(root, path, [](sqlite3* db, const KeyPath& kp) -> long {
               return KeyExistsDb(db, kp) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
           }) == ERROR_SUCCESS;
}

long CreateKey(HKEY root, std::string_view path)
{
    return Write(root, path, [](sqlite3* db, const KeyPath& kp) -> long {
        return InTransaction(db, true,
                             [&]() -> long { return CreateKeyDb(db, kp) ? ERROR_SUCCESS : ERROR_CANTWRITE; });
    });
}

long QueryValue(HKEY root, std::string_view path, std::string_view name, uint32_t& type,
                std::vector<uint8_t>& data)
{
    if (!ValidName(name))
        return ERROR_INVALID_PARAMETER;
    return Read(root, path,
                [&](sqlite3* db, const KeyPath& kp) -> long { return QueryRaw(db, kp, name, type, data); });
}

long QueryString(HKEY root, std::string_view path, std::string_view name, std::string& out)
{
    std::vector<uint8_t> d;
    const long r = QueryTyped(root, path, name, REG_SZ, d);
    if (r == ERROR_SUCCESS) {
        // A terminator stored by someone else ends the text.
        size_t n = 0;
        while (n < d.size() && d[n] != 0)
            ++n;
        out.assign(reinterpret_cast<const char*>(d.data()), n);
    }
    return r;
}

long QueryDword(HKEY root, std::string_view path, std::string_view name, uint32_t& out)
{
    std::vector<uint8_t> d;
    const long r = QueryTyped(root, path, name, REG_DWORD, d);
    if (r == ERROR_SUCCESS)
        out = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
              static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
    return r;
}

long QueryBinary(HKEY root, std::string_view path, std::string_view name, std::vector<uint8_t>& out)
{
    return QueryTyped(root, path, name, REG_BINARY, out);
}

long SetValue(HKEY root, std::string_view path, std::string_view name, uint32_t type, const void* data,
              size_t size)
{
    // A null data pointer is accepted only with size 0.
    if (!ValidName(name) || !ValidValue(type, size) || (data == nullptr && size != 0))
        return ERROR_INVALID_PARAMETER;
    return Write(root, path,
                 [&](sqlite3* db, const KeyPath& kp) { return SetValueDb(db, kp, name, type, data, size); });
}

long SetString(HKEY root, std::string_view path, std::string_view name, std::string_view text)
{
    // Text ends at an embedded NUL, as it would in the original's buffers.
    const size_t n = text.find('\0');
    if (n != std::string_view::npos)
        text = text.substr(0, n);
    return SetValue(root, path, name, REG_SZ, text.data(), text.size());
}

long SetDword(HKEY root, std::string_view path, std::string_view name, uint32_t value)
{
    // Little-endian bytes, matching QueryDword; for example, 513 becomes 01 02 00 00.
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetValue(root, path, name, REG_DWORD, b, sizeof(b));
}

long SetBinary(HKEY root, std::string_view path, std::string_view name, const void* data, size_t size)
{
    return SetValue(root, path, name, REG_BINARY, data, size);
}

long DeleteValue(HKEY root, std::string_view path, std::string_view name)
{
    if (!ValidName(name))
        return ERROR_INVALID_PARAMETER;
    return Write(root, path, [&](sqlite3* db, const KeyPath& kp) -> long {
        return InTransaction(db, true, [&]() -> long {
            Stmt st(db, "DELETE FROM vals WHERE kpath = ? AND lname = ?");
            st.Bind(1, kp.lpath).Bind(2, Lower(name));
            if (st.Step() != SQLITE_DONE)
                return ERROR_CANTWRITE;
            // DELETE also succeeds when no row matches, so the change count is what tells a
            // missing value apart.
            return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
    });
}

long DeleteTree(HKEY root, std::string_view path)
{
    KeyPath probe;
    // An empty or all-backslash path would name the root and is refused. A path that fails to
    // parse falls through to Write, which reports ERROR_INVALID_PARAMETER.
    if (ParsePath(path, probe) && probe.parts.empty())
        return ERROR_BADKEY;
    return Write(root, path, [&](sqlite3* db, const KeyPath& kp) -> long {
        return InTransaction(db, true, [&]() -> long {
            if (!KeyExistsDb(db, kp))
                return ERROR_FILE_NOT_FOUND;
            // Descendants go first, then the key's own values and its row, all in one transaction,
            // so a failure leaves the tree whole.
            if (DeleteBelow(db, kp.lpath) != ERROR_SUCCESS)
                return ERROR_CANTWRITE;
            Stmt dv(db, "DELETE FROM vals WHERE kpath = ?");
            dv.Bind(1, kp.lpath);
            Stmt dk(db, "DELETE FROM keys WHERE lpath = ?");
            dk.Bind(1, kp.lpath);
            return dv.Step() == SQLITE_DONE && dk.Step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
        });
    });
}

long DeleteKeyContents(HKEY root, std::string_view path)
{
    return Write(root, path, [&](sqlite3* db, const KeyPath& kp) -> long {
        return InTransaction(db, true, [&]() -> long {
            if (!KeyExistsDb(db, kp))
                return ERROR_FILE_NOT_FOUND;
            // The root has no row, and top-level paths have no leading backslash, so the subtree
            // range of "" would match none of them. Emptying the root therefore clears both tables
            // outright.
            if (kp.lpath.empty()) {
                return Exec(db, "DELETE FROM vals; DELETE FROM keys;") ? ERROR_SUCCESS : ERROR_CANTWRITE;
            }
            // Unlike DeleteTree, the key's own row stays, so the key still exists afterwards
            // without values or subkeys.
            if (DeleteBelow(db, kp.lpath) != ERROR_SUCCESS)
                return ERROR_CANTWRITE;
            Stmt dv(db, "DELETE FROM vals WHERE kpath = ?");
            dv.Bind(1, kp.lpath);
            return dv.Step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
        });
    });
}

long EnumSubKeys(HKEY root, std::string_view path, std::vector<std::string>& names)
{
    std::vector<std::string> found;
    const long r = Read(root, path, [&](sqlite3* db, const KeyPath& kp) -> long {
        if (!KeyExistsDb(db, kp))
            return ERROR_FILE_NOT_FOUND;
        // Sorting by lower-case path makes the order ignore ASCII case; the names come back in
        // their stored spelling.
        Stmt st(db, "SELECT name FROM keys WHERE parent = ? ORDER BY lpath");
        st.Bind(1, kp.lpath);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW)
            found.push_back(st.Text(0));
        return rc == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTREAD;
    });
    // names is assigned only on success; on an error it keeps whatever the caller put in.
    if (r == ERROR_SUCCESS)
        names = std::move(found);
    else if (r == ERROR_FILE_NOT_FOUND && StoreOf(root) != nullptr &&
             path.find_first_not_of('\\') == std::string_view::npos) {
        names.clear();  // the root of a store not yet created: exists, empty
        return ERROR_SUCCESS;
    }
    return r;
}

long EnumValues(HKEY root, std::string_view path, std::vector<SettingsValue>& values)
{
    std::vector<SettingsValue> found;
    const long r = Read(root, path, [&](sqlite3* db, const KeyPath& kp) -> long {
        if (!KeyExistsDb(db, kp))
            return ERROR_FILE_NOT_FOUND;
        Stmt st(db, "SELECT name, type, data FROM vals WHERE kpath = ? ORDER BY lname");
        st.Bind(1, kp.lpath);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW) {
            SettingsValue v;
            v.name = st.Text(0);
            const int64_t t = st.Int(1);
            v.data = st.Blob(2);
            // One malformed row fails the whole listing, and nothing partial is returned.
            if (t < 0 || t > 0xFFFFFFFF || !ValidValue(static_cast<uint32_t>(t), v.data.size()))
                return ERROR_CANTREAD;
            v.type = static_cast<uint32_t>(t);
            found.push_back(std::move(v));
        }
        return rc == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTREAD;
    });
    if (r == ERROR_SUCCESS)
        values = std::move(found);
    else if (r == ERROR_FILE_NOT_FOUND && StoreOf(root) != nullptr &&
             path.find_first_not_of('\\') == std::string_view::npos) {
        values.clear();
        return ERROR_SUCCESS;
    }
    return r;
}

Transaction::Transaction(HKEY root)
{
    // Only the user store takes batches; other roots take no lock, and the destructor then does
    // nothing.
    if (root != HKEY_CURRENT_USER) {
        m_result = root == HKEY_LOCAL_MACHINE ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
        return;
    }
    // When the batch starts or nests, the lock stays held until the destructor, so other threads'
    // settings calls wait for the batch to end. Only the failure path below unlocks here.
    g_mutex.lock();
    // A nested object never commits; the outermost Transaction decides for all of them.
    if (g_batchDb != nullptr) {
        m_nested = true;  // part of the enclosing transaction of this thread
        m_result = ERROR_SUCCESS;
        return;
    }
    sqlite3* db = Acquire(g_user, HKEY_CURRENT_USER, true);
    // The write lock is taken at once and held for the whole batch.
    if (db == nullptr || !Exec(db, "BEGIN IMMEDIATE")) {
        m_result = db == nullptr ? ERROR_CANTOPEN : ERROR_CANTWRITE;
        g_mutex.unlock();
        return;
    }
    g_batchDb = db;
    m_db = db;
    m_result = ERROR_SUCCESS;
}

Transaction::~Transaction()
{
    if (m_nested) {
        g_mutex.unlock();
        return;
    }
    if (m_db == nullptr)
        return;
    if (g_batchDb == m_db) {  // not ended by Commit or ResetStores
        Exec(static_cast<sqlite3*>(m_db), "ROLLBACK");
        g_batchDb = nullptr;
    }
    g_mutex.unlock();
}

long Transaction::Commit()
{
    // A failed construction returns its error, and a nested object leaves the commit to the
    // outermost one.
    if (m_result != ERROR_SUCCESS || m_nested)
        return m_result;
    if (m_db == nullptr || g_batchDb != m_db)
        return ERROR_CANTWRITE;  // already ended
    sqlite3* db = static_cast<sqlite3*>(m_db);
    // Cleared before COMMIT, so the destructor never rolls back a committed batch; a failed COMMIT
    // is rolled back here. A second Commit returns ERROR_CANTWRITE.
    g_batchDb = nullptr;
    if (!Exec(db, "COMMIT")) {
        Exec(db, "ROLLBACK");
        m_result = ERROR_CANTWRITE;
    }
    return m_result;
}

void ResetStores()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Any open batch is rolled back, and both stores resolve their paths again on next use.
    Release(g_user);
    Release(g_machine);
}

std::string StorePath(HKEY root)
{
    if (StoreOf(root) == nullptr)
        return {};
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store& s = *StoreOf(root);
    // The path is resolved without opening the store, so it can name a file that does not exist
    // yet.
    return s.path.empty() ? ResolvePath(root) : s.path;
}

long SetMachineValue(const std::string& dbPath, std::string_view path, std::string_view name, uint32_t type,
                     const void* data, size_t size)
{
    if (!ValidName(name) || !ValidValue(type, size) || (data == nullptr && size != 0))
        return ERROR_INVALID_PARAMETER;
    KeyPath kp;
    if (!ParsePath(path, kp))
        return ERROR_INVALID_PARAMETER;
    // Readable by every user, like the rest of /etc.
    sqlite3* db = OpenDb(dbPath, false, true, 0644, Journal::Rollback);
    if (db == nullptr)
        return ERROR_CANTOPEN;
    const long r = SetValueDb(db, kp, name, type, data, size);
    sqlite3_close(db);
    return r;
}

}  // namespace Settings

// ---------------------------------------------------------------------------
// Application profile

namespace {
std::mutex g_appMutex;
// Used as the registry key until SetRegistryKey changes it; the profile name starts empty.
std::string g_registryKey = "Norvale";
std::string g_profileName;
}  // namespace

namespace AppProfile {

void SetRegistryKey(std::string_view company)
{
    std::lock_guard<std::mutex> lock(g_appMutex);
    g_registryKey = company;
}

void SetProfileName(std::string_view name)
{
    std::lock_guard<std::mutex> lock(g_appMutex);
    g_profileName = name;
}

std::string GetRegistryKey()
{
    std::lock_guard<std::mutex> lock(g_appMutex);
    return g_registryKey;
}

std::string GetProfileName()
{
    std::lock_guard<std::mutex> lock(g_appMutex);
    return g_profileName;
}

std::string KeyPath(std::string_view section)
{
    std::lock_guard<std::mutex> lock(g_appMutex);
    // Worked example: key "K", profile "P" and section "S" give "Software\K\P\S". With an empty
    // profile name the path ends in '\', and since ParsePath drops empty parts, it names the
    // registry key itself.
    std::string p = "Software\\" + g_registryKey + "\\" + g_profileName;
    if (!section.empty()) {
        p += '\\';
        p += section;
    }
    return p;
}

ProgramProfileName ProgramProfile() { return {"Norvale", "TNPlayer"}; }

void SelectProgramProfile()
{
    const ProgramProfileName p = ProgramProfile();
    SetRegistryKey(p.registryKey);
    SetProfileName(p.profileName);
}

// Built from the fixed program profile rather than the values set through SetRegistryKey and
// SetProfileName, so it reads no shared state and takes no lock.
std::string ProgramKeyPath(std::string_view section)
{
    const ProgramProfileName p = ProgramProfile();
    std::string path = std::string("Software\\") + p.registryKey + "\\" + p.profileName;
    if (!section.empty()) {
        path += '\\';
        path += section;
    }
    return path;
}

std::string GetProfileString(std::string_view section, std::string_view entry, std::string_view defaultValue)
{
    std::string v;
    // Any failure, whether a missing value, a wrong type or an unreadable store, gives the
    // default.
    if (Settings::QueryString(HKEY_CURRENT_USER, KeyPath(section), entry, v) == ERROR_SUCCESS)
        return v;
    return std::string(defaultValue);
}

uint32_t GetProfileInt(std::string_view section, std::string_view entry, uint32_t defaultValue)
{
    uint32_t v = 0;
    // Only REG_DWORD values are read; a number stored as REG_SZ yields the default.
    if (Settings::QueryDword(HKEY_CURRENT_USER, KeyPath(section), entry, v) == ERROR_SUCCESS)
        return v;
    return defaultValue;
}

bool GetProfileBinary(std::string_view section, std::string_view entry, std::vector<uint8_t>& out)
{
    // out is changed only when the read succeeds.
    return Settings::QueryBinary(HKEY_CURRENT_USER, KeyPath(section), entry, out) == ERROR_SUCCESS;
}

bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view text)
{
    return Settings::SetString(HKEY_CURRENT_USER, KeyPath(section), entry, text) == ERROR_SUCCESS;
}

bool WriteProfileInt(std::string_view section, std::string_view entry, uint32_t value)
{
    return Settings::SetDword(HKEY_CURRENT_USER, KeyPath(section), entry, value) == ERROR_SUCCESS;
}

bool WriteProfileBinary(std::string_view section, std::string_view entry, const void* data, size_t size)
{
    return Settings::SetBinary(HKEY_CURRENT_USER, KeyPath(section), entry, data, size) == ERROR_SUCCESS;
}

bool DeleteProfileEntry(std::string_view section, std::string_view entry)
{
    return Settings::DeleteValue(HKEY_CURRENT_USER, KeyPath(section), entry) == ERROR_SUCCESS;
}

bool DeleteProfileSection(std::string_view section)
{
    // An empty section is refused, so this call cannot remove the whole profile key.
    if (section.empty())
        return false;
    return Settings::DeleteTree(HKEY_CURRENT_USER, KeyPath(section)) == ERROR_SUCCESS;
}

}  // namespace AppProfile
