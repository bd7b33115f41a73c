#include "comparison/Comparison.h"

#include "config/Session.h"
#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Table.h"
#include "db/Values.h"
#include "passes/Counts.h"
#include "passes/masterdata/MasterDataPasses.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace comparison {

namespace {

// A value in one form whatever engine delivered it or whatever the copy's conversion gave: a
// head-office value converted for its branch column and the branch's value read back agree
// exactly when the copy would store the one as the other.
QString storedText(const QVariant& value, const db::ColumnInfo& column) {
  // A NUMERIC(p,s) column holds its scale's digits, whatever binary digits the double that
  // carries the value has beyond them (the branch server rounds them away, or reads them back).
  if (column.type == db::ColumnType::Numeric && column.scale > 0 && !db::isNull(value)) {
    bool number = false;
    const double carried = value.toDouble(&number);
    if (number && std::isfinite(carried)) {
      QString text = QString::number(carried, 'f', column.scale);
      if (text.startsWith(u'-') && text.count(u'0') == text.size() - 2) text.remove(0, 1);
      return text;
    }
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
      // A whole number reads the same from an integer or a real column.
      if (const std::optional<qint64> whole = db::wholeNumber(value))
        return QString::number(*whole);
      return db::realText(value.toDouble());
    case QMetaType::QDateTime:
      return db::canonicalDateTime(db::wallClock(value.toDateTime()));
    case QMetaType::QDate:
      return db::canonicalDate(value.toDate());
    case QMetaType::QTime:
      return db::canonicalTime(value.toTime());
    case QMetaType::QByteArray:
      return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    default:
      return db::asString(value);
  }
}

// A value as the differences show it.
QString shownValue(const QVariant& value, const db::ColumnInfo& column) {
  if (db::isNull(value)) return QStringLiteral("NULL");
  const QString text = storedText(value, column);
  constexpr int kShown = 60;
  const QString cut = text.size() > kShown ? text.left(kShown) + QStringLiteral("…") : text;
  switch (value.typeId()) {
    case QMetaType::QString:
      return u'\'' + cut + u'\'';
    default:
      return cut;
  }
}

// A running fingerprint of a sequence of values as the branch column stores them; a null and the
// empty text differ, and so do values split differently between fields. A value arrives either
// as the engine holds it (an embedded database's cell) or as a value the layer reads or converts;
// both give the same fingerprint for the same stored value: numbers by their value, texts by their
// UTF-8 bytes, date-times by the text the embedded kind stores them as.
class Fingerprint {
 public:
  void add(const QVariant& value, const db::ColumnInfo& column) {
    if (db::isNull(value)) return mix(kNull, 0);
    bool isNumber = false;
    if (scaled(column)) {
      const double number = value.toDouble(&isNumber);
      if (isNumber) return addScaled(number, column.scale);
    }
    switch (value.typeId()) {
      case QMetaType::Bool:
        return addInteger(value.toBool() ? 1 : 0);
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
        if (const std::optional<qint64> whole = db::wholeNumber(value)) return addInteger(*whole);
        return addReal(value.toDouble());
      case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return addText(kBytes, bytes.constData(), bytes.size());
      }
      default: {
        QString stored = storedText(value, column);
        // A padded column gives its values back with blanks at the end: they are no part of
        // the value.
        if (column.fixedLength) {
          qsizetype end = stored.size();
          while (end > 0 && stored[end - 1] == u' ') --end;
          stored.truncate(end);
        }
        const QByteArray text = stored.toUtf8();
        return addText(kText, text.constData(), text.size());
      }
    }
  }

  // False, having added nothing, for a cell only its value can tell.
  bool addCell(const db::EngineCell& cell, const db::ColumnInfo& column) {
    switch (cell.storage) {
      case db::EngineCell::Storage::Null:
        mix(kNull, 0);
        return true;
      case db::EngineCell::Storage::Integer:
        if (scaled(column))
          addScaled(static_cast<double>(cell.integer), column.scale);
        else
          addInteger(cell.integer);
        return true;
      case db::EngineCell::Storage::Float:
        if (scaled(column))
          addScaled(cell.real, column.scale);
        else
          addReal(cell.real);
        return true;
      case db::EngineCell::Storage::Text:
        if (scaled(column) || column.fixedLength) return false;
        addText(kText, cell.text, cell.bytes);
        return true;
    }
    return false;
  }

  quint64 value() const { return m_hash; }

 private:
  enum : quint64 { kNull = 1, kInteger, kReal, kText, kBytes, kScaled };

  static bool scaled(const db::ColumnInfo& column) {
    return column.type == db::ColumnType::Numeric && column.scale > 0;
  }

  void mix(quint64 tag, quint64 word) { m_hash = qHash(word, m_hash * 31 + tag); }

  void addInteger(qint64 number) { mix(kInteger, static_cast<quint64>(number)); }

  // A whole number reads the same from an integer or a real column.
  void addReal(double number) {
    if (const std::optional<qint64> whole = db::wholeNumber(number)) return addInteger(*whole);
    if (number == 0) number = 0;  // -0.0
    quint64 bits;
    std::memcpy(&bits, &number, sizeof bits);
    mix(kReal, bits);
  }

  // A NUMERIC(p,s) column holds its scale's digits, whatever binary digits the double carrying
  // the value has beyond them.
  void addScaled(double number, int scale) {
    const double units = std::round(number * std::pow(10.0, scale));
    if (!std::isfinite(units) || std::fabs(units) >= 9.0e18) return addReal(number);
    mix(kScaled, static_cast<quint64>(static_cast<qint64>(units)));
  }

  void addText(quint64 tag, const char* text, qsizetype bytes) {
    m_hash = qHashBits(text, static_cast<size_t>(bytes), m_hash * 31 + tag);
    mix(tag, static_cast<quint64>(bytes));
  }

  size_t m_hash = 0x243f6a8885a308d3ULL;
};

// The keys of a table, one slot per key in one flat array: the key's fingerprint, and packed in
// one word what is known of the key so far: the sum of its branch rows' value fingerprints (39
// bits), less those of its head-office rows when every copy is kept; how many branch rows and how
// many head-office rows have it (each counted up to 4 095); and whether a head-office row had
// the values of the branch row. A sum is kept rather than each row's fingerprint so that
// copies of one key in any order and number still fit the slot. A million keys take 32 MB.
class BranchKeys {
 public:
  struct Slot {
    quint64 key = 0;
    quint64 packed = 0;

    quint64 values() const { return packed & kValueMask; }
    int branchRows() const { return static_cast<int>((packed >> kBranchShift) & kCountMask); }
    int headRows() const { return static_cast<int>((packed >> kHeadShift) & kCountMask); }
    bool anyMatched() const { return (packed >> 63) != 0; }

    void addBranchRow(quint64 fingerprint) {
      setValues(values() + fingerprint);
      count(kBranchShift);
    }
    // A head-office row of a key whose copies are all kept: its values are taken off the sum.
    void takeHeadRow(quint64 fingerprint) {
      setValues(values() - fingerprint);
      count(kHeadShift);
    }
    // A head-office row of a key of which one copy is kept.
    void matchHeadRow(quint64 fingerprint) {
      packed |= quint64(values() == (fingerprint & kValueMask)) << 63;
      count(kHeadShift);
    }
    void countHeadRow() { count(kHeadShift); }

   private:
    void setValues(quint64 sum) { packed = (packed & ~kValueMask) | (sum & kValueMask); }
    void count(int shift) {
      if (((packed >> shift) & kCountMask) < kCountMask) packed += quint64(1) << shift;
    }
  };

  // Answers the slot of the key, made with no rows when it was not there.
  Slot& at(quint64 key) {
    if (key == 0) key = 1;
    if ((m_size + 1) * 2 > m_slots.size()) grow();
    const size_t mask = m_slots.size() - 1;
    for (size_t i = key & mask;; i = (i + 1) & mask) {
      if (m_slots[i].key == key) return m_slots[i];
      if (m_slots[i].key == 0) {
        m_slots[i].key = key;
        ++m_size;
        return m_slots[i];
      }
    }
  }

  Slot* find(quint64 key) {
    if (key == 0) key = 1;
    if (m_slots.empty()) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = key & mask;; i = (i + 1) & mask) {
      if (m_slots[i].key == key) return &m_slots[i];
      if (m_slots[i].key == 0) return nullptr;
    }
  }

  bool anyUnmatched() const {
    for (const Slot& slot : m_slots)
      if (slot.key != 0 && slot.branchRows() > 0 && slot.headRows() == 0) return true;
    return false;
  }

 private:
  static constexpr quint64 kValueMask = (quint64(1) << 39) - 1;
  static constexpr quint64 kCountMask = 0xfff;
  static constexpr int kBranchShift = 39;
  static constexpr int kHeadShift = 51;

  void grow() {
    const size_t capacity = std::max<size_t>(1024, m_slots.size() * 2);
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(capacity));
    m_size = 0;
    const size_t mask = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.key == 0) continue;
      size_t i = slot.key & mask;
      while (m_slots[i].key != 0) i = (i + 1) & mask;
      m_slots[i] = slot;
      ++m_size;
    }
  }

  std::vector<Slot> m_slots;
  size_t m_size = 0;
};

// What a key's slot says once the head-office rows read so far are all there are.
std::optional<DifferenceKind> verdictOf(const BranchKeys::Slot& slot, bool oneCopyKept) {
  const int branch = slot.branchRows();
  if (branch == 0) return DifferenceKind::Missing;
  if (oneCopyKept) {
    if (branch > 1) return DifferenceKind::Duplicated;
    return slot.anyMatched() ? std::nullopt : std::optional(DifferenceKind::Different);
  }
  if (branch > slot.headRows()) return DifferenceKind::Duplicated;
  if (branch < slot.headRows()) return DifferenceKind::Missing;
  return slot.values() == 0 ? std::nullopt : std::optional(DifferenceKind::Different);
}

QString rowCounts(const BranchKeys::Slot& slot, bool oneCopyKept) {
  QString text =
      passes::counted(slot.branchRows(), QStringLiteral("linha"), QStringLiteral("linhas")) +
      QStringLiteral(" na filial");
  if (!oneCopyKept && slot.headRows() > 1)
    text += QStringLiteral(", %1 na matriz").arg(passes::countText(slot.headRows()));
  return text;
}

// The differences found so far, one verdict per key: a key the head office repeats is judged
// again at each of its rows, its earlier verdict withdrawn, so that only the verdict at its last
// row counts. Only the first differences are kept, up to the limit.
class Findings {
 public:
  Findings(TableComparison& result, int limit) : m_result(result), m_limit(limit) {}

  // Whether a difference added now would be kept, and so whether its columns are worth reading.
  bool keeping() const { return m_limit < 0 || m_kept < m_limit; }

  void add(Difference difference, std::optional<quint64> key = std::nullopt) {
    ++m_result.counts[static_cast<size_t>(difference.kind)];
    if (!keeping()) return;
    if (key) m_keptAt.insert(*key, m_entries.size());
    m_entries.push_back(std::move(difference));
    ++m_kept;
  }

  // Where the next difference kept goes, and a kept one while it is not withdrawn.
  size_t nextIndex() const { return m_entries.size(); }
  Difference* kept(size_t at) { return m_entries[at] ? &*m_entries[at] : nullptr; }

  void withdraw(quint64 key, DifferenceKind kind) {
    --m_result.counts[static_cast<size_t>(kind)];
    const auto kept = m_keptAt.constFind(key);
    if (kept == m_keptAt.cend()) return;
    m_entries[*kept].reset();
    --m_kept;
    m_keptAt.erase(kept);
  }

  void finish() {
    for (std::optional<Difference>& entry : m_entries)
      if (entry) m_result.listed.push_back(std::move(*entry));
  }

 private:
  TableComparison& m_result;
  int m_limit;
  std::vector<std::optional<Difference>> m_entries;
  qsizetype m_kept = 0;
  QHash<quint64, size_t> m_keptAt;
};

// A column both sides have and the copy writes: where the head office's result holds it, where
// the branch's result holds it, and its branch field.
struct SharedColumn {
  QString name;
  const db::ColumnInfo* info = nullptr;
  int field = -1;   // in the branch table
  int matriz = -1;  // in the head office's result
  int filial = -1;  // in the branch's result
};

// The columns in which a branch row differs from a head-office row as its copy would store it.
std::vector<ColumnDifference> columnDifferences(const std::vector<SharedColumn>& columns,
                                                const std::vector<QVariant>& head,
                                                const std::vector<QVariant>& branch) {
  std::vector<ColumnDifference> differing;
  for (size_t i = 0; i < columns.size(); ++i) {
    const db::ColumnInfo& column = *columns[i].info;
    Fingerprint ours, theirs;
    ours.add(head[i], column);
    theirs.add(branch[i], column);
    if (ours.value() == theirs.value()) continue;
    differing.push_back(
        {columns[i].name, shownValue(head[i], column), shownValue(branch[i], column)});
  }
  return differing;
}

// The columns shown for a key repeated with different copies: the rows of each side that have a
// row with the same values on the other are set aside, and the first left on each are compared.
std::vector<ColumnDifference> unmatchedCopies(const std::vector<SharedColumn>& columns,
                                              const std::vector<std::vector<QVariant>>& heads,
                                              const std::vector<std::vector<QVariant>>& branches) {
  const auto print = [&](const std::vector<QVariant>& row) {
    Fingerprint all;
    for (size_t i = 0; i < columns.size(); ++i) all.add(row[i], *columns[i].info);
    return all.value();
  };
  std::vector<std::optional<quint64>> unmatched;  // of each branch row, while it is
  for (const std::vector<QVariant>& row : branches) unmatched.push_back(print(row));
  const std::vector<QVariant>* head = nullptr;
  for (const std::vector<QVariant>& row : heads) {
    const auto same = std::find(unmatched.begin(), unmatched.end(), print(row));
    if (same != unmatched.end())
      same->reset();
    else if (!head)
      head = &row;
  }
  for (size_t b = 0; b < branches.size() && head; ++b)
    if (unmatched[b]) return columnDifferences(columns, *head, branches[b]);
  return {};
}

QString keyText(const QStringList& names, const std::vector<QVariant>& values,
                const std::vector<SharedColumn>& columns, const std::vector<int>& keyColumns) {
  QStringList parts;
  for (size_t i = 0; i < values.size(); ++i) {
    parts.append(names[static_cast<qsizetype>(i)] + u'=' +
                 shownValue(values[i], *columns[keyColumns[i]].info));
  }
  return parts.join(QStringLiteral(", "));
}

// A value of a row as its side stores it in the branch's column: the engine's own cell where the
// copy takes it as it is, the value converted as the copy converts it otherwise.
using StoredReader = std::function<QVariant(const db::Query& rows, int index, size_t column)>;

// Reads the rows of one key again, on either side, for the columns of a difference.
class KeyRows {
 public:
  // The branch's rows are those marked as the plan says; the head office's, all of them.
  KeyRows(db::NamedDatabase& database, const ComparisonPlan& plan, bool marked,
          const std::vector<db::KeyRule>& rules, StoredReader stored)
      : m_filial(database),
        m_plan(plan),
        m_marked(marked && !plan.markColumn.isEmpty()),
        m_rules(rules),
        m_stored(std::move(stored)) {}

  // The rows whose key is the given one by the branch's rule.
  std::vector<std::vector<QVariant>> rowsOf(const std::vector<QVariant>& key,
                                            const std::vector<SharedColumn>& columns,
                                            const std::vector<int>& keyColumns) {
    QStringList conditions;
    for (qsizetype i = 0; i < m_plan.key.size(); ++i) {
      conditions.append(db::isNull(key[i]) ? QStringLiteral("%1 IS NULL").arg(m_plan.key[i])
                                           : QStringLiteral("%1 = :k%2").arg(m_plan.key[i]).arg(i));
    }
    if (m_marked) conditions.append(QStringLiteral("%1 = :mark").arg(m_plan.markColumn));
    db::Query rows(m_filial,
                   QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                       .arg(m_filial.dialect().selectAll(m_filial.connection(), m_plan.table),
                            m_plan.table, conditions.join(QStringLiteral(" AND "))));
    for (qsizetype i = 0; i < m_plan.key.size(); ++i)
      if (!db::isNull(key[i])) rows.bind(QStringLiteral(":k%1").arg(i), key[i]);
    if (m_marked) rows.bind(QStringLiteral(":mark"), m_plan.markValue);
    rows.exec();
    std::vector<std::vector<QVariant>> found;
    while (rows.next()) {
      std::vector<QVariant> values;
      for (size_t i = 0; i < columns.size(); ++i)
        values.push_back(m_stored(rows, rows.fieldIndex(columns[i].name), i));
      bool same = true;
      for (size_t i = 0; i < keyColumns.size(); ++i) {
        const QVariant read = rows.value(rows.fieldIndex(columns[keyColumns[i]].name));
        same = same && m_rules[i].canonicalHeld(read) == m_rules[i].canonicalHeld(key[i]);
      }
      if (same) found.push_back(std::move(values));
    }
    return found;
  }

 private:
  db::NamedDatabase& m_filial;
  const ComparisonPlan& m_plan;
  bool m_marked;
  const std::vector<db::KeyRule>& m_rules;
  StoredReader m_stored;
};

// A key's fingerprint from the canonical forms of its values.
quint64 keyFingerprint(const QStringList& forms) {
  QString joined;
  for (const QString& form : forms) joined += QString::number(form.size()) + u':' + form;
  return qHash(joined, 0x9e3779b97f4a7c15ULL);
}

}  // namespace

QStringList columnsTheCopyCannotMatch(const QList<db::ColumnInfo>& headOffice,
                                      const QList<db::ColumnInfo>& branch,
                                      const std::function<bool(const QString&)>& outsideTheCopy) {
  const auto has = [](const QList<db::ColumnInfo>& columns, const QString& name) {
    for (const db::ColumnInfo& column : columns)
      if (column.name.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  };
  QStringList reasons;
  for (const db::ColumnInfo& column : headOffice) {
    if (!outsideTheCopy(column.name) && !has(branch, column.name))
      reasons.append(QStringLiteral("a filial não tem a coluna %1 da matriz").arg(column.name));
  }
  for (const db::ColumnInfo& column : branch) {
    if (!column.required || column.hasDefault || outsideTheCopy(column.name)) continue;
    if (!has(headOffice, column.name))
      reasons.append(QStringLiteral("a coluna %1 da filial exige um valor, e a matriz não a tem")
                         .arg(column.name));
  }
  return reasons;
}

bool TableComparison::inStep() const {
  return passFails.isEmpty() && count(DifferenceKind::Missing) == 0 &&
         count(DifferenceKind::Duplicated) == 0 && count(DifferenceKind::Different) == 0 &&
         count(DifferenceKind::Refused) == 0;
}

void TableComparison::add(Difference difference, int limit) {
  ++counts[static_cast<size_t>(difference.kind)];
  if (limit < 0 || static_cast<qsizetype>(listed.size()) < limit)
    listed.push_back(std::move(difference));
}

ComparisonPlan ComparisonPlan::of(const passes::CopyPlan& plan) {
  return {.table = plan.table,
          .key = {plan.key},
          .tableObject = plan.tableObject,
          .oneCopyKept = plan.rowByRow};
}

TableComparison compareTable(config::Session& session, const ComparisonPlan& plan, int limit) {
  TableComparison result;
  result.table = plan.table;
  db::NamedDatabase& filial = session.filial();
  db::NamedDatabase& matrizDatabase = session.matriz();

  // Each side is read through one read-only transaction: one state of it, nothing written.
  db::ReadSnapshot branchSnapshot(filial);
  db::ReadSnapshot headOfficeSnapshot(matrizDatabase);
  db::NamedDatabase& matriz = headOfficeSnapshot.reader();

  // The branch table's own conversions, as its copy applies them; no row is ever inserted.
  db::Table target(filial, plan.table, plan.tableObject);
  target.open();
  const QList<db::ColumnInfo> headOfficeColumns =
      matriz.dialect().tableColumns(matriz.connection(), matriz.databaseName(), plan.table);

  db::Query branchRows(
      filial, QStringLiteral("SELECT %1 FROM %2%3")
                  .arg(filial.dialect().selectAll(filial.connection(), plan.table), plan.table,
                       plan.markColumn.isEmpty()
                           ? QString()
                           : QStringLiteral(" WHERE %1 = :mark").arg(plan.markColumn)));
  if (!plan.markColumn.isEmpty()) branchRows.bind(QStringLiteral(":mark"), plan.markValue);
  branchRows.exec();
  db::Query headOffice(
      matriz, QStringLiteral("SELECT %1 FROM %2")
                  .arg(matriz.dialect().selectAll(matriz.connection(), plan.table), plan.table));
  headOffice.exec();

  // The branch's columns as compared: blanks a CHAR column pads its values with are no part of
  // them.
  std::vector<db::ColumnInfo> compared(target.columns().begin(), target.columns().end());
  if (!filial.dialect().padsFixedText())
    for (db::ColumnInfo& column : compared) column.fixedLength = false;
  std::vector<SharedColumn> columns;
  for (int field = 0; field < target.columns().size(); ++field) {
    const QString& name = target.columns()[field].name;
    if (plan.skipped.contains(name, Qt::CaseInsensitive) ||
        plan.markColumn.compare(name, Qt::CaseInsensitive) == 0)
      continue;
    bool atHeadOffice = false;
    for (const db::ColumnInfo& column : headOfficeColumns)
      atHeadOffice = atHeadOffice || column.name.compare(name, Qt::CaseInsensitive) == 0;
    if (!atHeadOffice) continue;
    columns.push_back({name, &compared[static_cast<size_t>(field)], field,
                       headOffice.fieldIndex(name), branchRows.fieldIndex(name)});
  }
  result.passFails =
      columnsTheCopyCannotMatch(headOfficeColumns, target.columns(), [&](const QString& name) {
        return plan.skipped.contains(name, Qt::CaseInsensitive) ||
               plan.markColumn.compare(name, Qt::CaseInsensitive) == 0;
      });

  std::vector<int> keyColumns;
  for (const QString& key : plan.key) {
    int found = -1;
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name.compare(key, Qt::CaseInsensitive) == 0) found = static_cast<int>(i);
    if (found < 0) throw db::DbError(db::texts::fieldNotFound(plan.tableObject, key));
    keyColumns.push_back(found);
  }
  // Keys are one key by the branch's rule, as the copy's removal finds them.
  std::vector<db::KeyRule> keyRules;
  for (int column : keyColumns)
    keyRules.push_back(
        db::KeyRule::ofBranch(filial, plan.table, target.columns()[columns[column].field]));
  QStringList keyForms(static_cast<qsizetype>(keyColumns.size()));

  // The branch: a fingerprint of each row's key and values.
  BranchKeys keys;
  // A branch value a driver reads in another form (a boolean as '1', a time of day as its text)
  // is compared as the branch column holds it, by the column's own conversion.
  const auto branchValue = [&](const db::Query& rows, int at, size_t i) {
    const QVariant read = rows.value(at);
    return target.converted(columns[i].field, read).value_or(read);
  };
  const auto addBranchValue = [&](Fingerprint& fingerprint, size_t i) {
    db::EngineCell cell;
    if (branchRows.engineCell(columns[i].filial, cell) &&
        fingerprint.addCell(cell, *columns[i].info))
      return;
    fingerprint.add(branchValue(branchRows, columns[i].filial, i), *columns[i].info);
  };
  const auto branchKeyPrint = [&] {
    for (size_t i = 0; i < keyColumns.size(); ++i)
      keyForms[static_cast<qsizetype>(i)] =
          keyRules[i].canonicalHeld(branchRows.value(columns[keyColumns[i]].filial));
    return keyFingerprint(keyForms);
  };
  while (branchRows.next()) {
    ++result.filialRows;
    Fingerprint all;
    for (size_t i = 0; i < columns.size(); ++i) addBranchValue(all, i);
    keys.at(branchKeyPrint()).addBranchRow(all.value());
  }
  branchRows.close();

  // The head office: each row as its copy would store it, then matched. A value the branch takes
  // as the engine holds it is not converted, as in the copy.
  const db::Dialect& branchDialect = filial.dialect();
  // Whether the copy takes a head-office cell into its branch column as it is.
  const auto takenAsIs = [&](const db::Query& rows, int at, size_t i, db::EngineCell& cell) {
    const db::ColumnInfo& column = *columns[i].info;
    return rows.engineCell(at, cell) &&
           !(column.required && cell.storage == db::EngineCell::Storage::Null) &&
           branchDialect.takesAsIs(cell, rows.columnType(at), column);
  };
  // The values of a difference's rows in the forms each side stores: an embedded date-time
  // written in another form than the copy's differs by that form, and is shown in it.
  const auto storedBranchValue = [&](const db::Query& rows, int at, size_t i) {
    db::EngineCell cell;
    if (rows.engineCell(at, cell)) return cell.toVariant();
    return branchValue(rows, at, i);
  };
  const auto storedHeadValue = [&](const db::Query& rows, int at, size_t i) {
    db::EngineCell cell;
    if (takenAsIs(rows, at, i, cell)) return cell.toVariant();
    const QVariant read = rows.value(at);
    return target.converted(columns[i].field, read).value_or(read);
  };
  KeyRows branchCopies(filial, plan, true, keyRules, storedBranchValue);
  Findings findings(result, limit);
  QSet<quint64> refusedKeys;
  // Differences of keys the head office repeats whose columns are read once its rows are all
  // read: their kept entry and the key as the head office has it.
  std::vector<std::pair<size_t, std::vector<QVariant>>> columnsLater;
  std::vector<QVariant> key(keyColumns.size());
  // The value the copy would store, or nothing when it would refuse the row.
  const auto stored = [&](size_t i) {
    const db::ColumnInfo& column = *columns[i].info;
    std::optional<QVariant> value =
        target.converted(columns[i].field, headOffice.value(columns[i].matriz));
    if (value && column.required && db::isNull(*value)) value.reset();
    return value;
  };
  // The current head-office row as its copy would store it.
  const auto headRow = [&] {
    std::vector<QVariant> values;
    for (size_t i = 0; i < columns.size(); ++i)
      values.push_back(storedHeadValue(headOffice, columns[i].matriz, i));
    return values;
  };
  while (headOffice.next()) {
    ++result.matrizRows;
    Fingerprint all;
    std::optional<size_t> refusedColumn;
    for (size_t i = 0; i < columns.size(); ++i) {
      const db::ColumnInfo& column = *columns[i].info;
      db::EngineCell cell;
      if (takenAsIs(headOffice, columns[i].matriz, i, cell) && all.addCell(cell, column)) continue;
      const std::optional<QVariant> value = stored(i);
      if (!value) {
        refusedColumn = i;
        break;
      }
      all.add(*value, column);
    }
    if (refusedColumn) {
      // The key as the head office has it, the copy never having stored it.
      for (size_t i = 0; i < keyColumns.size(); ++i)
        key[i] = headOffice.value(columns[keyColumns[i]].matriz);
      // Its branch copy from before is this row's, not a key only at the branch: each row is
      // reported once.
      for (size_t i = 0; i < keyColumns.size(); ++i) {
        const int at = keyColumns[i];
        keyForms[static_cast<qsizetype>(i)] =
            keyRules[i].canonicalHeld(stored(at).value_or(headOffice.value(columns[at].matriz)));
      }
      refusedKeys.insert(keyFingerprint(keyForms));
      const db::ColumnInfo& column = *columns[*refusedColumn].info;
      findings.add(
          {DifferenceKind::Refused,
           keyText(plan.key, key, columns, keyColumns),
           {{column.name,
             shownValue(headOffice.value(columns[*refusedColumn].matriz), column),
             {}}},
           QStringLiteral("%1 (%2) não aceita o valor").arg(column.name, column.declaredType)});
      continue;
    }
    bool nullKey = true;
    for (size_t i = 0; i < keyColumns.size(); ++i) {
      key[i] = stored(keyColumns[i]).value_or(headOffice.value(columns[keyColumns[i]].matriz));
      keyForms[static_cast<qsizetype>(i)] = keyRules[i].canonicalHeld(key[i]);
      nullKey = nullKey && db::isNull(key[i]);
    }
    const quint64 keyPrint = keyFingerprint(keyForms);
    // Rows with a null key are all kept by a copy row by row too: none replaces another.
    const bool oneCopyKept = plan.oneCopyKept && !nullKey;
    BranchKeys::Slot& slot = keys.at(keyPrint);
    if (slot.headRows() > 0) {
      if (const auto earlier = verdictOf(slot, oneCopyKept)) findings.withdraw(keyPrint, *earlier);
    }
    if (oneCopyKept)
      slot.matchHeadRow(all.value());
    else
      slot.takeHeadRow(all.value());
    const std::optional<DifferenceKind> verdict = verdictOf(slot, oneCopyKept);
    if (!verdict) continue;
    Difference difference{*verdict, keyText(plan.key, key, columns, keyColumns), {}, {}, key};
    if (*verdict != DifferenceKind::Different) {
      if (slot.branchRows() > 0) difference.note = rowCounts(slot, oneCopyKept);
    } else if (findings.keeping() && !oneCopyKept && slot.headRows() > 1) {
      std::vector<QVariant> headKey;
      for (int column : keyColumns) headKey.push_back(headOffice.value(columns[column].matriz));
      columnsLater.emplace_back(findings.nextIndex(), std::move(headKey));
    } else if (findings.keeping()) {
      const auto branch = branchCopies.rowsOf(key, columns, keyColumns);
      if (!branch.empty()) difference.columns = columnDifferences(columns, headRow(), branch[0]);
    }
    findings.add(std::move(difference), keyPrint);
  }
  headOffice.close();

  // The columns of the differences of repeated keys, from their rows on both sides.
  KeyRows headOfficeRows(matriz, plan, false, keyRules, storedHeadValue);
  for (const auto& [at, headKey] : columnsLater) {
    Difference* difference = findings.kept(at);
    if (!difference) continue;
    std::vector<std::vector<QVariant>> heads = headOfficeRows.rowsOf(headKey, columns, keyColumns);
    for (size_t i = 0; i < keyColumns.size(); ++i) {
      const QVariant& headValue = heads.empty() ? headKey[i] : heads[0][keyColumns[i]];
      key[i] = target.converted(columns[keyColumns[i]].field, headValue).value_or(headValue);
    }
    difference->columns =
        unmatchedCopies(columns, heads, branchCopies.rowsOf(key, columns, keyColumns));
  }

  // Branch keys no head-office row matched: read again for their keys only when there are any.
  if (keys.anyUnmatched()) {
    branchRows.exec();
    while (branchRows.next()) {
      const quint64 print = branchKeyPrint();
      BranchKeys::Slot* slot = keys.find(print);
      if (!slot || slot->headRows() > 0 || refusedKeys.contains(print)) continue;
      slot->countHeadRow();  // named once, whatever number of branch rows has the key
      for (size_t i = 0; i < keyColumns.size(); ++i)
        key[i] = branchRows.value(columns[keyColumns[i]].filial);
      findings.add(
          {DifferenceKind::OnlyAtBranch, keyText(plan.key, key, columns, keyColumns), {}, {}, key});
    }
    branchRows.close();
  }
  findings.finish();
  // With no head-office row the pass copies nothing, and nothing stops it.
  if (result.matrizRows == 0) result.passFails.clear();
  headOfficeSnapshot.end();
  branchSnapshot.end();
  return result;
}

namespace {

std::vector<TableComparison> compareAll(config::Session& session,
                                        std::initializer_list<passes::CopyPlan> plans, int limit) {
  std::vector<TableComparison> results;
  for (const passes::CopyPlan& plan : plans)
    results.push_back(compareTable(session, ComparisonPlan::of(plan), limit));
  return results;
}

}  // namespace

std::vector<TableComparison> compareProducts(config::Session& session, int limit) {
  // A whole-catalogue reload compares the same way: only its removals differ.
  return compareAll(session, {passes::productsTable(false), passes::productGroupsTable()}, limit);
}

std::vector<TableComparison> compareCustomers(config::Session& session, int limit) {
  return compareAll(session, {passes::customersTable(), passes::customerGroupsTable()}, limit);
}

std::vector<TableComparison> compareSuppliers(config::Session& session, int limit) {
  return compareAll(session, {passes::suppliersTable()}, limit);
}

std::vector<TableComparison> compareSellers(config::Session& session, int limit) {
  return compareAll(session, {passes::sellersTable()}, limit);
}

}  // namespace comparison
