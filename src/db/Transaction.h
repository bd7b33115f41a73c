#pragma once

namespace db {

class NamedDatabase;

// Begins a transaction on a named database; anything not committed is rolled back when the guard
// goes, so an error or a cancellation leaves the database as it was.
class Transaction {
 public:
  explicit Transaction(NamedDatabase& database);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  NamedDatabase& m_database;
  bool m_active = false;
};

}  // namespace db
