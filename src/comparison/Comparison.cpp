#include "comparison/Comparison.h"

#include "comparison/KeyTally.h"
#include "comparison/StoredValues.h"
#include "config/Session.h"
#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Table.h"
#include "db/Values.h"
#include "passes/masterdata/MasterDataPasses.h"

#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace comparison {

namespace {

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
        m_headOfficeSnapshot(session.matriz(), plan.table),
        m_matriz(m_headOfficeSnapshot.reader()),
        m_headOffice(
            m_matriz,
            QStringLiteral("SELECT %1 FROM %2")
                .arg(m_matriz.dialect().selectAll(m_matriz.connection(), plan.table), plan.table)),
        m_branchSnapshot(m_filial, plan.table),
        m_target(m_filial, plan.table, plan.tableObject),
        m_branchRows(m_filial, branchSql()),
        m_findings(result, limit) {
    // The branch table's own conversions, as its copy applies them; no row is ever inserted.
    m_target.open();
    // Both results are open before their columns are matched, which their fields name. The head
    // office's first: a head office that does not answer is waited for before the branch is read.
    m_headOffice.exec();
    if (!m_plan.markColumn.isEmpty()) m_branchRows.bind(QStringLiteral(":mark"), m_plan.markValue);
    m_branchRows.exec();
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
    // The branch's first: its read lock is not held while the head office's end is waited for.
    m_branchSnapshot.end();
    m_headOfficeSnapshot.end();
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
  // Each side is read through one read-only transaction: one state of it, nothing written. The
  // head office's begins first, so that a read lock of the branch (an embedded branch with a
  // rollback journal) is never held while the head office's start is waited for.
  db::ReadSnapshot m_headOfficeSnapshot;
  db::NamedDatabase& m_matriz;
  db::Query m_headOffice;
  db::ReadSnapshot m_branchSnapshot;
  db::Table m_target;
  db::Query m_branchRows;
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
