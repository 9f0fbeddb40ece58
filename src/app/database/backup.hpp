#pragma once
// Online copies of an SQLite database file. The copy runs through SQLite's backup API, page
// by page, while other connections (a running server) keep reading and writing: the result is
// the database as of one moment, never a torn file.
#include <string>

namespace zorv::db {

// Copies the database at `source` into `dest` (created or replaced). Throws DatabaseError.
void sqlite_copy(const std::string& source, const std::string& dest);
// "ok" when PRAGMA integrity_check finds nothing wrong, else its first complaint.
std::string sqlite_integrity(const std::string& path);

}  // namespace zorv::db
