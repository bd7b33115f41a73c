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

namespace {

// One table compared: both sides read through read-only snapshots, the branch table's own
// conversions, the columns both sides have that the copy writes, and the key columns with the
// branch's rule. Each step of the comparison is one member, run in order by compareTable.
class TableCheck {
 public:
  TableCheck(config::Session& session, const ComparisonPlan& plan, TableComparison& result,
             int limit)
      : m_plan(plan),
        m_result(result),
        m_filial(session.filial()),
        m_branchSnapshot(m_filial),
        m_headOfficeSnapshot(session.matriz()),
        m_matriz(m_headOfficeSnapshot.reader()),
        m_target(m_filial, plan.table, plan.tableObject),
        m_branchRows(m_filial, branchSql()),
        m_headOffice(
            m_matriz,
            QStringLiteral("SELECT %1 FROM %2")
                .arg(m_matriz.dialect().selectAll(m_matriz.connection(), plan.table), plan.table)),
        m_findings(result, limit) {
    // The branch table's own conversions, as its copy applies them; no row is ever inserted.
    m_target.open();
    // Both results are open before their columns are matched, which their fields name.
    if (!m_plan.markColumn.isEmpty()) m_branchRows.bind(QStringLiteral(":mark"), m_plan.markValue);
    m_branchRows.exec();
    m_headOffice.exec();
    matchColumns();
    m_branchCopies.emplace(
        m_filial, plan, true, m_keyRules,
        [this](const db::Query& rows, int at, size_t i) { return storedBranchValue(rows, at, i); });
  }

  // The branch: a fingerprint of each row's key and of its values, summed per key.
  void readBranch() {
    while (m_branchRows.next()) {
      ++m_result.filialRows;
      Fingerprint all;
      for (size_t i = 0; i < m_columns.size(); ++i) addBranchValue(all, i);
      m_keys.at(branchKeyPrint()).addBranchRow(all.value());
    }
    m_branchRows.close();
  }

  // The head office: each row as its copy would store it, matched with the branch's by key and
  // judged, or found refused.
  void matchHeadOffice() {
    while (m_headOffice.next()) {
      ++m_result.matrizRows;
      Fingerprint all;
      if (const std::optional<size_t> refusedColumn = headFingerprint(all))
        refused(*refusedColumn);
      else
        judge(all.value());
    }
    m_headOffice.close();
  }

  // The columns of the differences of keys the head office repeats, from their rows on both
  // sides, now that every head-office row is read.
  void readColumnsOfRepeatedKeys() {
    if (m_columnsLater.empty()) return;
    KeyRows headOfficeRows(
        m_matriz, m_plan, false, m_keyRules,
        [this](const db::Query& rows, int at, size_t i) { return storedHeadValue(rows, at, i); });
    for (const auto& [at, headKey] : m_columnsLater) {
      Difference* difference = m_findings.kept(at);
      if (!difference) continue;
      std::vector<std::vector<QVariant>> heads =
          headOfficeRows.rowsOf(headKey, m_columns, m_keyColumns);
      for (size_t i = 0; i < m_keyColumns.size(); ++i) {
        const QVariant& headValue = heads.empty() ? headKey[i] : heads[0][m_keyColumns[i]];
        m_key[i] =
            m_target.converted(m_columns[m_keyColumns[i]].field, headValue).value_or(headValue);
      }
      difference->columns =
          unmatchedCopies(m_columns, heads, m_branchCopies->rowsOf(m_key, m_columns, m_keyColumns));
    }
  }

  // Branch keys no head-office row matched, read again for their keys only when there are any.
  void findOnlyAtBranch() {
    if (!m_keys.anyUnmatched()) return;
    m_branchRows.exec();
    while (m_branchRows.next()) {
      const quint64 print = branchKeyPrint();
      BranchKeys::Slot* slot = m_keys.find(print);
      if (!slot || slot->headRows() > 0 || m_refusedKeys.contains(print)) continue;
      slot->countHeadRow();  // named once, whatever number of branch rows has the key
      for (size_t i = 0; i < m_keyColumns.size(); ++i)
        m_key[i] = m_branchRows.value(m_columns[m_keyColumns[i]].filial);
      m_findings.add({DifferenceKind::OnlyAtBranch, keyText(m_key), {}, {}, m_key});
    }
    m_branchRows.close();
  }

  void finish() {
    m_findings.finish();
    // With no head-office row the pass copies nothing, and nothing stops it.
    if (m_result.matrizRows == 0) m_result.passFails.clear();
    m_headOfficeSnapshot.end();
    m_branchSnapshot.end();
  }

 private:
  QString branchSql() const {
    return QStringLiteral("SELECT %1 FROM %2%3")
        .arg(m_filial.dialect().selectAll(m_filial.connection(), m_plan.table), m_plan.table,
             m_plan.markColumn.isEmpty()
                 ? QString()
                 : QStringLiteral(" WHERE %1 = :mark").arg(m_plan.markColumn));
  }

  bool outsideTheCopy(const QString& name) const {
    return m_plan.skipped.contains(name, Qt::CaseInsensitive) ||
           m_plan.markColumn.compare(name, Qt::CaseInsensitive) == 0;
  }

  // The columns both sides have that the copy writes, the key columns among them, their rule,
  // and why the pass would fail on every row.
  void matchColumns() {
    const QList<db::ColumnInfo> headOfficeColumns = m_matriz.dialect().tableColumns(
        m_matriz.connection(), m_matriz.databaseName(), m_plan.table);
    // The branch's columns as compared: blanks a CHAR column pads its values with are no part of
    // them.
    m_compared.assign(m_target.columns().begin(), m_target.columns().end());
    if (!m_filial.dialect().padsFixedText())
      for (db::ColumnInfo& column : m_compared) column.fixedLength = false;
    for (int field = 0; field < m_target.columns().size(); ++field) {
      const QString& name = m_target.columns()[field].name;
      if (outsideTheCopy(name)) continue;
      bool atHeadOffice = false;
      for (const db::ColumnInfo& column : headOfficeColumns)
        atHeadOffice = atHeadOffice || column.name.compare(name, Qt::CaseInsensitive) == 0;
      if (!atHeadOffice) continue;
      m_columns.push_back({name, &m_compared[static_cast<size_t>(field)], field,
                           m_headOffice.fieldIndex(name), m_branchRows.fieldIndex(name)});
    }
    m_result.passFails =
        columnsTheCopyCannotMatch(headOfficeColumns, m_target.columns(),
                                  [this](const QString& name) { return outsideTheCopy(name); });

    for (const QString& key : m_plan.key) {
      int found = -1;
      for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name.compare(key, Qt::CaseInsensitive) == 0) found = static_cast<int>(i);
      if (found < 0) throw db::DbError(db::texts::fieldNotFound(m_plan.tableObject, key));
      m_keyColumns.push_back(found);
    }
    // Keys are one key by the branch's rule, as the copy's removal finds them.
    for (int column : m_keyColumns) {
      m_keyRules.push_back(db::KeyRule::ofBranch(m_filial, m_plan.table,
                                                 m_target.columns()[m_columns[column].field]));
    }
    m_keyForms = QStringList(static_cast<qsizetype>(m_keyColumns.size()));
    m_key.resize(m_keyColumns.size());
  }

  // A branch value a driver reads in another form (a boolean as '1', a time of day as its text)
  // is compared as the branch column holds it, by the column's own conversion.
  QVariant branchValue(const db::Query& rows, int at, size_t i) {
    const QVariant read = rows.value(at);
    return m_target.converted(m_columns[i].field, read).value_or(read);
  }

  void addBranchValue(Fingerprint& fingerprint, size_t i) {
    db::EngineCell cell;
    if (m_branchRows.engineCell(m_columns[i].filial, cell) &&
        fingerprint.addCell(cell, *m_columns[i].info))
      return;
    fingerprint.add(branchValue(m_branchRows, m_columns[i].filial, i), *m_columns[i].info);
  }

  quint64 branchKeyPrint() {
    for (size_t i = 0; i < m_keyColumns.size(); ++i) {
      m_keyForms[static_cast<qsizetype>(i)] =
          m_keyRules[i].canonicalHeld(m_branchRows.value(m_columns[m_keyColumns[i]].filial));
    }
    return keyFingerprint(m_keyForms);
  }

  // Whether the copy takes a head-office cell into its branch column as it is. A value the
  // branch takes as the engine holds it is not converted, as in the copy.
  bool takenAsIs(const db::Query& rows, int at, size_t i, db::EngineCell& cell) const {
    const db::ColumnInfo& column = *m_columns[i].info;
    return rows.engineCell(at, cell) &&
           !(column.required && cell.storage == db::EngineCell::Storage::Null) &&
           m_filial.dialect().takesAsIs(cell, rows.columnType(at), column);
  }

  // The values of a difference's rows in the forms each side stores: an embedded date-time
  // written in another form than the copy's differs by that form, and is shown in it.
  QVariant storedBranchValue(const db::Query& rows, int at, size_t i) {
    db::EngineCell cell;
    if (rows.engineCell(at, cell)) return cell.toVariant();
    return branchValue(rows, at, i);
  }
  QVariant storedHeadValue(const db::Query& rows, int at, size_t i) {
    db::EngineCell cell;
    if (takenAsIs(rows, at, i, cell)) return cell.toVariant();
    const QVariant read = rows.value(at);
    return m_target.converted(m_columns[i].field, read).value_or(read);
  }

  // The value of the current head-office row the copy would store, or nothing when it would
  // refuse the row.
  std::optional<QVariant> stored(size_t i) {
    const db::ColumnInfo& column = *m_columns[i].info;
    std::optional<QVariant> value =
        m_target.converted(m_columns[i].field, m_headOffice.value(m_columns[i].matriz));
    if (value && column.required && db::isNull(*value)) value.reset();
    return value;
  }

  // The current head-office row as its copy would store it.
  std::vector<QVariant> headRow() {
    std::vector<QVariant> values;
    for (size_t i = 0; i < m_columns.size(); ++i)
      values.push_back(storedHeadValue(m_headOffice, m_columns[i].matriz, i));
    return values;
  }

  // The fingerprint of the current head-office row's values as the copy would store them;
  // the column whose value the copy would refuse instead, when there is one.
  std::optional<size_t> headFingerprint(Fingerprint& all) {
    for (size_t i = 0; i < m_columns.size(); ++i) {
      const db::ColumnInfo& column = *m_columns[i].info;
      db::EngineCell cell;
      if (takenAsIs(m_headOffice, m_columns[i].matriz, i, cell) && all.addCell(cell, column))
        continue;
      const std::optional<QVariant> value = stored(i);
      if (!value) return i;
      all.add(*value, column);
    }
    return std::nullopt;
  }

  // A head-office row the copy would refuse. Its key's branch copy from before is this row's,
  // not a key only at the branch: each row is reported once.
  void refused(size_t refusedColumn) {
    // The key as the head office has it, the copy never having stored it.
    for (size_t i = 0; i < m_keyColumns.size(); ++i)
      m_key[i] = m_headOffice.value(m_columns[m_keyColumns[i]].matriz);
    for (size_t i = 0; i < m_keyColumns.size(); ++i) {
      const int at = m_keyColumns[i];
      m_keyForms[static_cast<qsizetype>(i)] = m_keyRules[i].canonicalHeld(
          stored(at).value_or(m_headOffice.value(m_columns[at].matriz)));
    }
    m_refusedKeys.insert(keyFingerprint(m_keyForms));
    const db::ColumnInfo& column = *m_columns[refusedColumn].info;
    m_findings.add(
        {DifferenceKind::Refused,
         keyText(m_key),
         {{column.name,
           shownValue(m_headOffice.value(m_columns[refusedColumn].matriz), column),
           {}}},
         QStringLiteral("%1 (%2) não aceita o valor").arg(column.name, column.declaredType)});
  }

  // A head-office row the copy would store, whose values have this fingerprint: matched with
  // its key's branch rows and judged, the key's earlier verdict withdrawn.
  void judge(quint64 values) {
    bool nullKey = true;
    for (size_t i = 0; i < m_keyColumns.size(); ++i) {
      m_key[i] =
          stored(m_keyColumns[i]).value_or(m_headOffice.value(m_columns[m_keyColumns[i]].matriz));
      m_keyForms[static_cast<qsizetype>(i)] = m_keyRules[i].canonicalHeld(m_key[i]);
      nullKey = nullKey && db::isNull(m_key[i]);
    }
    const quint64 keyPrint = keyFingerprint(m_keyForms);
    // Rows with a null key are all kept by a copy row by row too: none replaces another.
    const bool oneCopyKept = m_plan.oneCopyKept && !nullKey;
    BranchKeys::Slot& slot = m_keys.at(keyPrint);
    if (slot.headRows() > 0) {
      if (const auto earlier = verdictOf(slot, oneCopyKept))
        m_findings.withdraw(keyPrint, *earlier);
    }
    if (oneCopyKept)
      slot.matchHeadRow(values);
    else
      slot.takeHeadRow(values);
    const std::optional<DifferenceKind> verdict = verdictOf(slot, oneCopyKept);
    if (!verdict) return;
    Difference difference{*verdict, keyText(m_key), {}, {}, m_key};
    if (*verdict != DifferenceKind::Different) {
      if (slot.branchRows() > 0) difference.note = rowCounts(slot, oneCopyKept);
    } else if (m_findings.keeping() && !oneCopyKept && slot.headRows() > 1) {
      std::vector<QVariant> headKey;
      for (int column : m_keyColumns)
        headKey.push_back(m_headOffice.value(m_columns[column].matriz));
      m_columnsLater.emplace_back(m_findings.nextIndex(), std::move(headKey));
    } else if (m_findings.keeping()) {
      const auto branch = m_branchCopies->rowsOf(m_key, m_columns, m_keyColumns);
      if (!branch.empty()) difference.columns = columnDifferences(m_columns, headRow(), branch[0]);
    }
    m_findings.add(std::move(difference), keyPrint);
  }

  QString keyText(const std::vector<QVariant>& values) const {
    return comparison::keyText(m_plan.key, values, m_columns, m_keyColumns);
  }

  const ComparisonPlan& m_plan;
  TableComparison& m_result;
  db::NamedDatabase& m_filial;
  // Each side is read through one read-only transaction: one state of it, nothing written.
  db::ReadSnapshot m_branchSnapshot;
  db::ReadSnapshot m_headOfficeSnapshot;
  db::NamedDatabase& m_matriz;
  db::Table m_target;
  db::Query m_branchRows;
  db::Query m_headOffice;
  std::vector<db::ColumnInfo> m_compared;
  std::vector<SharedColumn> m_columns;
  std::vector<int> m_keyColumns;
  std::vector<db::KeyRule> m_keyRules;
  QStringList m_keyForms;       // of the key in hand
  std::vector<QVariant> m_key;  // the key in hand
  BranchKeys m_keys;
  Findings m_findings;
  std::optional<KeyRows> m_branchCopies;
  QSet<quint64> m_refusedKeys;
  // Differences of keys the head office repeats whose columns are read once its rows are all
  // read: their kept entry and the key as the head office has it.
  std::vector<std::pair<size_t, std::vector<QVariant>>> m_columnsLater;
};

}  // namespace

// Read both sides' keys and fingerprints, match them by the branch's key rule, classify each
// key, and report what was found.
TableComparison compareTable(config::Session& session, const ComparisonPlan& plan, int limit) {
  TableComparison result;
  result.table = plan.table;
  TableCheck check(session, plan, result, limit);
  check.readBranch();
  check.matchHeadOffice();
  check.readColumnsOfRepeatedKeys();
  check.findOnlyAtBranch();
  check.finish();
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
