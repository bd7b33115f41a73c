#include "passes/masterdata/RowsReadAhead.h"

#include "db/DbError.h"
#include "db/Query.h"

#include <QDataStream>
#include <QDir>

namespace passes {

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;

// What a value takes in memory, roughly: the variant and what it points to.
qint64 bytesOf(const QVariantList& values) {
  qint64 bytes = 64;
  for (const QVariant& value : values) {
    bytes += 48;
    if (value.typeId() == QMetaType::QString)
      bytes += value.toString().size() * qint64(sizeof(QChar));
    else if (value.typeId() == QMetaType::QByteArray)
      bytes += value.toByteArray().size();
  }
  return bytes;
}

[[noreturn]] void scratchFailed(const QString& file, const QString& what) {
  throw db::DbError(
      QStringLiteral("Não foi possível usar o arquivo temporário %1: %2").arg(file, what));
}

}  // namespace

RowsReadAhead::RowsReadAhead(QString key, qint64 memoryBytes)
    : m_key(std::move(key)), m_memoryBytes(memoryBytes) {}

RowsReadAhead::~RowsReadAhead() = default;

void RowsReadAhead::append(const db::Query& source) {
  if (m_rows == 0) {
    m_names.clear();
    for (int i = 0; i < source.fieldCount(); ++i) m_names.append(source.fieldName(i));
    m_keyField = source.fieldIndex(m_key);
    if (m_keyField < 0) source.value(m_key);
  }
  QVariantList values;
  values.reserve(source.fieldCount());
  for (int i = 0; i < source.fieldCount(); ++i) values.append(source.value(i));
  ++m_rows;
  if (!m_file) {
    const qint64 bytes = bytesOf(values);
    if (m_held.empty() || m_heldBytes + bytes <= m_memoryBytes) {
      m_heldBytes += bytes;
      m_held.push_back(std::move(values));
      return;
    }
  }
  spill(values);
}

void RowsReadAhead::spill(const QVariantList& values) {
  if (!m_file) {
    m_file =
        std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("vereveda-XXXXXX")));
    if (!m_file->open()) scratchFailed(m_file->fileTemplate(), m_file->errorString());
  }
  QDataStream out(m_file.get());
  out.setVersion(kStreamVersion);
  out << values;
  if (out.status() != QDataStream::Ok) scratchFailed(m_file->fileName(), m_file->errorString());
}

void RowsReadAhead::forEach(const std::function<void(const QVariantList& values)>& visit) const {
  for (const QVariantList& values : m_held) visit(values);
  if (!m_file) return;
  if (!m_file->flush() || !m_file->seek(0))
    scratchFailed(m_file->fileName(), m_file->errorString());
  QDataStream in(m_file.get());
  in.setVersion(kStreamVersion);
  QVariantList values;
  for (qint64 row = qint64(m_held.size()); row < m_rows; ++row) {
    in >> values;
    if (in.status() != QDataStream::Ok) scratchFailed(m_file->fileName(), m_file->errorString());
    visit(values);
  }
  // Appended rows go at the end again.
  m_file->seek(m_file->size());
}

}  // namespace passes
