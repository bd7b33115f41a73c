#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

namespace db {
class Query;
}

namespace passes {

// Head-office rows read before the branch is written, so that the branch is held only while it
// is written: kept in memory up to a bound of bytes, the rest in a scratch file of the system's
// temporary folder that goes with the object.
class RowsReadAhead {
 public:
  static constexpr qint64 kMemoryBytes = 16 * 1024 * 1024;

  explicit RowsReadAhead(QString key, qint64 memoryBytes = kMemoryBytes);
  ~RowsReadAhead();
  RowsReadAhead(const RowsReadAhead&) = delete;
  RowsReadAhead& operator=(const RowsReadAhead&) = delete;

  // Holds the current row of an executed selection. A selection without the key column fails
  // on its first row, as a field lookup.
  void append(const db::Query& source);

  qint64 size() const { return m_rows; }
  bool spilled() const { return m_file != nullptr; }
  // The names of the selection's columns, and where the key is among them.
  const QStringList& names() const { return m_names; }
  int keyField() const { return m_keyField; }

  // Visits the rows in the order they were read, as often as asked.
  void forEach(const std::function<void(const QVariantList& values)>& visit) const;

 private:
  void spill(const QVariantList& values);

  QString m_key;
  qint64 m_memoryBytes;
  QStringList m_names;
  int m_keyField = -1;
  qint64 m_rows = 0;
  qint64 m_heldBytes = 0;
  std::vector<QVariantList> m_held;
  std::unique_ptr<QTemporaryFile> m_file;
  QByteArray m_row;  // the row being written to the file
};

}  // namespace passes
