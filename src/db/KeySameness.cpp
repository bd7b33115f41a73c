#include "db/KeySameness.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"
#include "db/odbc/OdbcDialect.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>

namespace db {

namespace {

[[noreturn]] void refuseCollation(const QString& table, const QString& column,
                                  const QString& collation) {
  throw DbError(QStringLiteral("%1.%2: a chave da filial usa a ordenação %3, que o programa não "
                               "sabe comparar como a filial compara. Nada foi copiado desta "
                               "tabela; use na chave da filial uma ordenação binária ou que "
                               "ignore só maiúsculas e minúsculas.")
                    .arg(table, column, collation));
}

// The column definitions of a CREATE TABLE, split at the commas outside parentheses and quotes.
QStringList definitionsOf(const QString& sql) {
  QStringList parts;
  const qsizetype open = sql.indexOf(u'(');
  const qsizetype close = sql.lastIndexOf(u')');
  if (open < 0 || close <= open) return parts;
  int depth = 0;
  QChar quote;
  QString part;
  for (qsizetype i = open + 1; i < close; ++i) {
    const QChar c = sql[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
    } else if (c == u'"' || c == u'\'' || c == u'`') {
      quote = c;
    } else if (c == u'[') {
      quote = u']';
    } else if (c == u'(') {
      ++depth;
    } else if (c == u')') {
      --depth;
    } else if (c == u',' && depth == 0) {
      parts.append(part.trimmed());
      part.clear();
      continue;
    }
    part.append(c);
  }
  parts.append(part.trimmed());
  return parts;
}

KeyCollation embeddedCollation(NamedDatabase& filial, const QString& table, const QString& name) {
  Query schema(filial, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                      "name = :table COLLATE NOCASE"));
  schema.bind(QStringLiteral(":table"), table);
  schema.exec();
  if (!schema.next()) return {};
  static const QRegularExpression firstWord(
      QStringLiteral(R"re(^\s*(?:"([^"]+)"|\[([^\]]+)\]|`([^`]+)`|(\S+)))re"));
  static const QRegularExpression collate(QStringLiteral(R"re(\bCOLLATE\s+["'`\[]?(\w+))re"),
                                          QRegularExpression::CaseInsensitiveOption);
  for (const QString& part : definitionsOf(asString(schema.value(0)))) {
    const QRegularExpressionMatch word = firstWord.match(part);
    if (!word.hasMatch()) continue;
    QString column;
    for (int i = 1; i <= 4 && column.isEmpty(); ++i) column = word.captured(i);
    if (column.compare(name, Qt::CaseInsensitive) != 0) continue;
    const QRegularExpressionMatch named = collate.match(part);
    if (!named.hasMatch()) return {};
    const QString collation = named.captured(1).toUpper();
    if (collation == u"BINARY") return {};
    if (collation == u"NOCASE") return {.asciiCase = true};
    if (collation == u"RTRIM") return {.trailingBlanks = true};
    refuseCollation(table, name, named.captured(1));
  }
  return {};
}

KeyCollation firebirdCollation(NamedDatabase& filial, const QString& table,
                               const ColumnInfo& column) {
  Query collation(
      filial,
      QStringLiteral(
          "SELECT TRIM(c.RDB$COLLATION_NAME), c.RDB$COLLATION_ATTRIBUTES "
          "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
          "JOIN RDB$COLLATIONS c ON c.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID AND "
          "c.RDB$COLLATION_ID = COALESCE(rf.RDB$COLLATION_ID, f.RDB$COLLATION_ID, 0) "
          "WHERE UPPER(TRIM(rf.RDB$RELATION_NAME)) = UPPER(:table) AND "
          "UPPER(TRIM(rf.RDB$FIELD_NAME)) = UPPER(:column)"));
  collation.bind(QStringLiteral(":table"), table);
  collation.bind(QStringLiteral(":column"), column.name);
  collation.exec();
  // CHAR keeps its values padded: blanks at the end are no part of them.
  KeyCollation rule{.trailingBlanks = column.fixedLength};
  if (!collation.next()) return rule;
  const qlonglong attributes = isNull(collation.value(1)) ? 0 : asInteger(collation.value(1));
  constexpr qlonglong kCaseInsensitive = 2;
  constexpr qlonglong kAccentInsensitive = 4;
  if (attributes & kAccentInsensitive)
    refuseCollation(table, column.name, asString(collation.value(0)));
  rule.anyCase = (attributes & kCaseInsensitive) != 0;
  return rule;
}

KeyCollation odbcCollation(NamedDatabase& filial, const QString& table, const ColumnInfo& column) {
  const auto* odbc = dynamic_cast<const OdbcDialect*>(&filial.dialect());
  if (odbc && odbc->isSqlServer()) {
    // The server compares texts without their trailing blanks, whatever the collation.
    Query collation(filial, QStringLiteral("SELECT collation_name FROM sys.columns WHERE "
                                           "object_id = OBJECT_ID(:table) AND name = :column"));
    collation.bind(QStringLiteral(":table"), table);
    collation.bind(QStringLiteral(":column"), column.name);
    collation.exec();
    KeyCollation rule{.trailingBlanks = true};
    if (!collation.next() || isNull(collation.value(0))) return rule;
    const QString name = asString(collation.value(0)).toUpper();
    if (name.contains(u"_AI") || name.contains(u"_KI") || name.contains(u"_WI"))
      refuseCollation(table, column.name, asString(collation.value(0)));
    rule.anyCase = name.contains(u"_CI");
    return rule;
  }
  // PostgreSQL: a deterministic collation finds equal only the same characters; a
  // nondeterministic one (case or accents ignored, by its locale's rules) cannot be reproduced.
  Query collation(
      filial, QStringLiteral(
                  "SELECT co.collname, CASE WHEN co.collisdeterministic THEN 1 ELSE 0 END "
                  "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
                  "JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation "
                  "WHERE lower(c.relname) = lower(CAST(:table AS text)) AND "
                  "lower(a.attname) = lower(CAST(:column AS text)) AND "
                  "pg_catalog.pg_table_is_visible(c.oid)"));
  collation.bind(QStringLiteral(":table"), table);
  collation.bind(QStringLiteral(":column"), column.name);
  collation.exec();
  const KeyCollation rule{.trailingBlanks = column.fixedLength};
  if (collation.next() && asInteger(collation.value(1)) == 0)
    refuseCollation(table, column.name, asString(collation.value(0)));
  return rule;
}

bool isTextType(ColumnType type) {
  return type == ColumnType::Text || type == ColumnType::FixedText || type == ColumnType::Unknown;
}

}  // namespace

KeyRule::KeyRule(const Dialect& dialect, const ColumnInfo& column, KeyCollation collation)
    : m_dialect(&dialect),
      m_column(column),
      m_collation(collation),
      m_text(isTextType(column.type)),
      m_lengthFunction(dialect.keyLengthFunction(column)) {}

KeyRule KeyRule::ofBranch(NamedDatabase& filial, const QString& table, const ColumnInfo& column) {
  KeyCollation collation;
  if (column.type == ColumnType::Text || column.type == ColumnType::FixedText ||
      column.type == ColumnType::Unknown) {
    switch (filial.kind()) {
      case Kind::Standard:
        collation = embeddedCollation(filial, table, column.name);
        break;
      case Kind::Interbase:
        collation = firebirdCollation(filial, table, column);
        break;
      case Kind::MSSQL:
        collation = odbcCollation(filial, table, column);
        break;
    }
  }
  return KeyRule(filial.dialect(), column, collation);
}

std::optional<QString> KeyRule::canonical(const QVariant& key) const {
  if (isNull(key) || !m_dialect) return formOf(key);
  const std::optional<QVariant> stored = m_dialect->toColumn(key, m_column);
  if (!stored) return std::nullopt;
  return formOf(*stored);
}

QString KeyRule::canonicalHeld(const QVariant& value) const { return formOf(value); }

QString KeyRule::formOf(const QVariant& value) const {
  if (isNull(value)) return m_text ? QStringLiteral("t") : QStringLiteral("z");
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("n1") : QStringLiteral("n0");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      // A whole number is one key whether an integer or a real carries it.
      if (const std::optional<qint64> whole = wholeNumber(value))
        return u'n' + QString::number(*whole);
      return u'n' + realText(value.toDouble());
    case QMetaType::QDateTime:
      return u'd' + canonicalDateTime(wallClock(value.toDateTime()));
    case QMetaType::QDate:
      return u'd' + canonicalDate(value.toDate());
    case QMetaType::QTime:
      return u'h' + canonicalTime(value.toTime());
    case QMetaType::QByteArray:
      return u'b' + QString::fromLatin1(value.toByteArray().toHex());
    default:
      break;
  }
  QString text = asString(value);
  if (m_collation.trailingBlanks) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ') --end;
    text.truncate(end);
  }
  if (m_collation.anyCase) {
    text = text.toCaseFolded();
  } else if (m_collation.asciiCase) {
    for (QChar& c : text)
      if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return u't' + text;
}

std::optional<qint64> wholeNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return wholeNumber(value.toDouble());
    default:
      return std::nullopt;
  }
}

std::optional<qint64> wholeNumber(double number) {
  if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15)
    return static_cast<qint64>(number);
  return std::nullopt;
}

bool KeySet::insert(const QVariant& key) {
  const std::optional<QString> form = m_rule.canonical(key);
  return form && insertForm(*form);
}

bool KeySet::insertHeld(const QVariant& value) { return insertForm(m_rule.canonicalHeld(value)); }

bool KeySet::insertForm(const QString& form) {
  const qsizetype before = m_forms.size();
  m_forms.insert(form);
  return m_forms.size() == before;
}

bool KeySet::contains(const QVariant& key) const {
  const std::optional<QString> form = m_rule.canonical(key);
  return form && m_forms.contains(*form);
}

std::optional<QByteArray> legacyBytes(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  static const QString high = decodeWindows1252(
      QByteArray::fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  const QString text = value.toString();
  QByteArray bytes;
  bytes.reserve(text.size());
  bool beyondAscii = false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      bytes.append(static_cast<char>(u));
    } else if (const qsizetype at = high.indexOf(c); at >= 0) {
      bytes.append(static_cast<char>(0x80 + at));
    } else {
      return std::nullopt;
    }
    beyondAscii = beyondAscii || u >= 0x80;
  }
  if (!beyondAscii) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString asUtf8 = utf8(bytes);
  if (!utf8.hasError()) return std::nullopt;
  return bytes;
}

}  // namespace db
