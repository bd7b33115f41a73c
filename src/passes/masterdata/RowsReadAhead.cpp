/*
 * Buffers the rows of a selection so they can be replayed later, in order and more than once.
 * append() copies the current row into memory until the estimated size passes the bound; from then
 * on spill() encodes each row into a temporary file. forEach() visits the rows in memory and then
 * decodes those in the file. encode() and decode() must agree on every tag and on the order of the
 * bytes behind it, and the column names are taken from the first row for all the others.
 */
#include "passes/masterdata/RowsReadAhead.h"

#include "db/DbError.h"
#include "db/Query.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>

#include <cstring>
#include <stdexcept>

namespace passes {

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;

// What a value takes in memory, roughly: the variant and what it points to.
qint64 bytesOf(const QVariantList& values) {
  // An estimate for the bound, not an exact size: a row with a ten-character text and an integer
  // counts as 64 + 48 + 20 + 48 = 180 bytes.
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

// A row in the scratch file: its length, then each value as a tag and its bytes in this
// machine's own form (the file never leaves the process). The usual values of a table go
// byte for byte; any other is written by its type's own streaming.
enum class Tag : char { Invalid, Text, NullText, Integer, Real, DateTime, Bytes, NullBytes, Other };

template <typename T>
void put(QByteArray& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T take(const char*& at, const char* end) {
  T value{};
  // The bounds are checked before anything is copied, so a short row ends in an exception and not
  // in a read past its end. The copy goes through memcpy because values lie in the row at
  // unaligned offsets.
  if (end - at < qsizetype(sizeof value)) throw std::out_of_range("row");
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

void encode(QByteArray& out, const QVariant& value) {
  const auto tag = [&](Tag t) { out.append(static_cast<char>(t)); };
  switch (value.typeId()) {
    case QMetaType::UnknownType:
      tag(Tag::Invalid);
      return;
    case QMetaType::QString: {
      const QString text = value.toString();
      // Null and empty texts have separate tags, so a null does not come back as an empty text;
      // byte arrays are treated alike.
      if (text.isNull()) return tag(Tag::NullText);
      tag(Tag::Text);
      // The size is in UTF-16 units, not bytes: "abc" takes one byte of tag, eight of size and six
      // of text. decode() multiplies by the size of QChar again.
      put(out, qint64(text.size()));
      out.append(reinterpret_cast<const char*>(text.constData()), text.size() * sizeof(QChar));
      return;
    }
    case QMetaType::LongLong:
      tag(Tag::Integer);
      put(out, value.toLongLong());
      return;
    case QMetaType::Double:
      tag(Tag::Real);
      put(out, value.toDouble());
      return;
    case QMetaType::QDateTime: {
      const QDateTime dateTime = value.toDateTime();
      // Milliseconds alone carry neither a time zone nor invalidity, so only a valid UTC time goes
      // this short way. Any other leaves the switch and is streamed whole under Tag::Other.
      if (dateTime.isValid() && dateTime.timeSpec() == Qt::UTC) {
        tag(Tag::DateTime);
        put(out, dateTime.toMSecsSinceEpoch());
        return;
      }
      break;
    }
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      if (bytes.isNull()) return tag(Tag::NullBytes);
      tag(Tag::Bytes);
      put(out, qint64(bytes.size()));
      out.append(bytes);
      return;
    }
    default:
      break;
  }
  // A plain int also ends here, not under Tag::Integer, so that it comes back with its own type
  // and not as a qlonglong.
  tag(Tag::Other);
  QByteArray streamed;
  {
    QDataStream stream(&streamed, QIODevice::WriteOnly);
    // The reader sets the same version; with differing ones the bytes could be understood
    // differently.
    stream.setVersion(kStreamVersion);
    stream << value;
  }
  put(out, qint64(streamed.size()));
  out.append(streamed);
}

QVariant decode(const char*& at, const char* end) {
  switch (static_cast<Tag>(take<char>(at, end))) {
    case Tag::Invalid:
      return {};
    case Tag::NullText:
      return QString();
    case Tag::Text: {
      const auto size = take<qint64>(at, end);
      // A negative size or one beyond the rest of the row is refused before the text is built from
      // it.
      if (size < 0 || end - at < size * qint64(sizeof(QChar))) throw std::out_of_range("text");
      QString text(reinterpret_cast<const QChar*>(at), size);
      at += size * sizeof(QChar);
      return text;
    }
    case Tag::Integer:
      return take<qlonglong>(at, end);
    case Tag::Real:
      return take<double>(at, end);
    case Tag::DateTime:
      return QDateTime::fromMSecsSinceEpoch(take<qint64>(at, end), Qt::UTC);
    case Tag::NullBytes:
      return QByteArray();
    case Tag::Bytes:
    case Tag::Other: {
      // at already stands behind the tag, so at[-1] is the tag just taken. It has to be looked at
      // before take() moves on over the size.
      const bool other = static_cast<Tag>(at[-1]) == Tag::Other;
      const auto size = take<qint64>(at, end);
      if (size < 0 || end - at < size) throw std::out_of_range("bytes");
      QByteArray bytes(at, size);
      at += size;
      if (!other) return bytes;
      QDataStream stream(bytes);
      stream.setVersion(kStreamVersion);
      QVariant value;
      stream >> value;
      return value;
    }
  }
  throw std::out_of_range("tag");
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
    // The lookup by name is made for its failure: it reports the absent key column in the query's
    // own words.
    if (m_keyField < 0) source.value(m_key);
  }
  QVariantList values;
  values.reserve(source.fieldCount());
  for (int i = 0; i < source.fieldCount(); ++i) values.append(source.value(i));
  ++m_rows;
  // Once the file exists, later rows go to it even if they would fit in memory; otherwise
  // forEach() would visit them before earlier rows.
  if (!m_file) {
    const qint64 bytes = bytesOf(values);
    // The first row stays in memory whatever its size, so a single huge row needs no file.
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
  // Eight bytes are left free in front for the length, which is known only after the values are
  // encoded. It counts the values' bytes without itself.
  m_row.resize(sizeof(qint64));
  for (const QVariant& value : values) encode(m_row, value);
  const qint64 length = m_row.size() - qint64(sizeof(qint64));
  std::memcpy(m_row.data(), &length, sizeof length);
  if (m_file->write(m_row) != m_row.size())
    scratchFailed(m_file->fileName(), m_file->errorString());
}

void RowsReadAhead::forEach(const std::function<void(const QVariantList& values)>& visit) const {
  for (const QVariantList& values : m_held) visit(values);
  if (!m_file) return;
  // Buffered writes are pushed out first, and each visit starts from the beginning of the file,
  // which is what allows repeated passes.
  if (!m_file->flush() || !m_file->seek(0))
    scratchFailed(m_file->fileName(), m_file->errorString());
  QByteArray row;
  QVariantList values;
  // m_rows counts both places, so with 1000 rows and 300 of them in memory the loop reads 700 from
  // the file.
  for (qint64 at = qint64(m_held.size()); at < m_rows; ++at) {
    qint64 length = 0;
    if (m_file->read(reinterpret_cast<char*>(&length), sizeof length) != sizeof length ||
        length < 0)
      scratchFailed(m_file->fileName(), m_file->errorString());
    row.resize(length);
    if (m_file->read(row.data(), length) != length)
      scratchFailed(m_file->fileName(), m_file->errorString());
    values.clear();
    const char* cursor = row.constData();
    const char* end = cursor + row.size();
    try {
      while (cursor < end) values.append(decode(cursor, end));
    } catch (const std::out_of_range&) {
      scratchFailed(m_file->fileName(), QStringLiteral("conteúdo inesperado"));
    }
    // The visit stays outside the try, so an out_of_range thrown by the visitor is not reported as
    // unexpected file content.
    visit(values);
  }
  // Rows appended later go at the end again.
  m_file->seek(m_file->size());
}

}  // namespace passes
