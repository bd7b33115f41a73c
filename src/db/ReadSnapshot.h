#pragma once

#include <QString>

namespace db {

class AttachedSource;
class NamedDatabase;

// One read-only transaction through which every read of one table's copy at the head office
// goes (count, keys, rows), so that the reads see one state of it whatever its programs and
// other branches do meanwhile, and the server sees one transaction for them, not one per
// statement. Firebird: a snapshot transaction. ODBC: one transaction, repeatable read on a
// server that has it without read locks (PostgreSQL). Embedded: one read transaction, begun by a
// first read, which is where the wait for a head office that another program locks happens.
//
// A head office attached to the branch's connection is read through that connection, inside the
// branch's transaction: one connection, one view, and no read lock of ours that our own other
// connection would wait on.
class ReadSnapshot {
 public:
  // table: what the reads are for, named should the server not answer the transaction's start.
  explicit ReadSnapshot(NamedDatabase& source, const QString& table = {});
  // The branch's transaction must be open, and must not have write-locked the source.
  ReadSnapshot(NamedDatabase& source, const AttachedSource& attached);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  // The connection to run the table's head-office reads on, and the name to read it by.
  NamedDatabase& reader() const { return m_reader; }
  QString table(const QString& name) const { return m_prefix + name; }

  // Ends the transaction now (before the branch commits: an embedded branch in the same file
  // would wait on it). Like every wait, within the wait limit; past it, the side fails.
  void end();

 private:
  void finish(bool raise);

  NamedDatabase& m_reader;
  QString m_prefix;
  bool m_own = false;
};

}  // namespace db
