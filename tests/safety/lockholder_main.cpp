// Holds a lock on a database file of the embedded kind, as another program writing the branch
// would:   vereveda-lockholder FILE exclusive|write SECONDS
// "exclusive" keeps everyone out (BEGIN EXCLUSIVE); "write" holds the write lock with a change
// pending (BEGIN IMMEDIATE and an update), so others can still read. Prints "locked" once the
// lock is held, then commits after SECONDS, or, for a negative SECONDS, when its input closes.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

int run(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, message ? message : "?");
    sqlite3_free(message);
  }
  return rc;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4 || (std::strcmp(argv[2], "exclusive") != 0 && std::strcmp(argv[2], "write") != 0)) {
    std::fputs("usage: vereveda-lockholder FILE exclusive|write SECONDS\n", stderr);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  sqlite3_busy_timeout(db, 30000);
  const bool exclusive = std::strcmp(argv[2], "exclusive") == 0;
  if (run(db, exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE") != SQLITE_OK) return 1;
  if (!exclusive && run(db, "UPDATE ECF SET NF = NF") != SQLITE_OK) return 1;
  std::puts("locked");
  std::fflush(stdout);
  const double seconds = std::atof(argv[3]);
  if (seconds < 0) {
    while (std::fgetc(stdin) != EOF) {
    }
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  const int rc = run(db, "COMMIT");
  sqlite3_close(db);
  std::puts(rc == SQLITE_OK ? "released" : "commit failed");
  return rc == SQLITE_OK ? 0 : 1;
}
