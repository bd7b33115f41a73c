#include "passes/masterdata/CopyPass.h"

#include "db/DbError.h"
#include "db/Engine.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "db/embedded/AttachedSource.h"
#include "passes/masterdata/KeyPrints.h"
#include "passes/masterdata/KeyRemoval.h"
#include "passes/masterdata/RowSink.h"
#include "passes/masterdata/RowsGivenBack.h"
#include "passes/masterdata/RowsReadAhead.h"
#include "passes/masterdata/SelectionCount.h"

#include <QThread>

#include <functional>
#include <optional>

namespace passes {

namespace {

// How many rows copied inside the engine go between two reports to the progress.
constexpr qint64 kRowsPerReport = 256;

// How often a fill that met another branch's fill of the same rows is run again. Each try waits
// for the other to end first (a server's lock wait, the embedded kind's busy wait), so the next
// one finds the rows filled; only a run of new conflicts reaches the bound.
constexpr int kFillTries = 5;

// How often the head office is read again when another copy of the table committed between the
// read and the hold of the branch; the last read is copied whatever happened meanwhile.
constexpr int kReadTries = 3;

bool tableIsEmpty(db::NamedDatabase& database, const QString& table) {
  return !db::anyRow(database, QStringLiteral("SELECT 1 FROM %1").arg(table));
}

}  // namespace

// A row's stamp selects it; in a dry run a null stamp does too, when the fill's would.
QString stampCondition(bool strictlyAfter, bool withNullStamps) {
  const QString condition = QStringLiteral("Sincronizacao %1 :Sincronizacao")
                                .arg(strictlyAfter ? QStringLiteral(">") : QStringLiteral(">="));
  return withNullStamps ? QStringLiteral("(%1 OR Sincronizacao IS NULL)").arg(condition)
                        : condition;
}

namespace {

// The rows that stampCondition leaves out: the stamp is earlier, or null where the selection
// does not take null stamps.
QString unselectedCondition(bool strictlyAfter, bool withNullStamps) {
  const QString condition = QStringLiteral("Sincronizacao %1 :Sincronizacao")
                                .arg(strictlyAfter ? QStringLiteral("<=") : QStringLiteral("<"));
  return withNullStamps ? condition
                        : QStringLiteral("(%1 OR Sincronizacao IS NULL)").arg(condition);
}

}  // namespace

QString stampSelectionSql(const QString& what, const QString& table, bool strictlyAfter,
                          bool withNullStamps) {
  return QStringLiteral("SELECT %1 FROM %2 WHERE %3")
      .arg(what, table, stampCondition(strictlyAfter, withNullStamps));
}

QString stampLeftOutSql(const QString& what, const QString& table, const QString& condition,
                        bool strictlyAfter, bool withNullStamps) {
  return QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4")
      .arg(what, table, unselectedCondition(strictlyAfter, withNullStamps), condition);
}

void announceTable(PassContext& context, const QString& table, const QString& countSql,
                   const QDateTime& from) {
  announceTable(context, context.matriz(), table, countSql, from);
}

void announceTable(PassContext& context, db::NamedDatabase& reader, const QString& table,
                   const QString& countSql, const QDateTime& from) {
  qint64 total = -1;
  if (context.wantsTotals()) {
    db::Query count(reader, countSql);
    count.bind(QStringLiteral(":Sincronizacao"), from);
    count.exec();
    total = count.next() ? db::asInteger(count.value(0)) : 0;
  }
  context.tableStarted(table, total);
}

QDateTime stampFillValue() { return db::makeDateTime(QDate(1980, 1, 1)); }

QDateTime emptyMark() { return db::makeDateTime(QDate(1979, 1, 1)); }

bool hasNullStamp(db::NamedDatabase& matriz, const QString& table) {
  return db::anyRow(matriz,
                    QStringLiteral("SELECT 1 FROM %1 WHERE Sincronizacao IS NULL").arg(table));
}

namespace {

void fillNullStamps(db::NamedDatabase& matriz, const QString& table) {
  for (int tries = 1;; ++tries) {
    try {
      // One statement, its own transaction.
      db::execute(matriz,
                  QStringLiteral("UPDATE %1 SET Sincronizacao = :fill WHERE Sincronizacao IS NULL")
                      .arg(table),
                  {{QStringLiteral(":fill"), stampFillValue()}});
      return;
    } catch (const db::ConcurrentUpdate&) {
      // Another branch is filling the same rows; a new transaction sees them filled once it ends.
      if (tries == kFillTries) throw;
      QThread::msleep(50 * tries);
    }
  }
}

}  // namespace

void fillStamps(PassContext& context, const QString& table) {
  if (context.dryRun()) return;
  // Most runs find nothing to fill: the question takes no write lock, so that branches running
  // at once against one head office only read it.
  if (hasNullStamp(context.matriz(), table)) fillNullStamps(context.matriz(), table);
}

bool nullStampsSelected(const PassContext& context, const QDateTime& from, bool strictlyAfter) {
  if (!context.dryRun()) return false;
  return strictlyAfter ? stampFillValue() > from : stampFillValue() >= from;
}

QDateTime branchMark(db::NamedDatabase& filial, const QString& table) {
  db::Query mark(filial,
                 QStringLiteral("SELECT MAX(Sincronizacao) Sincronizacao FROM %1").arg(table));
  mark.exec();
  const QVariant value = mark.next() ? mark.value(0) : QVariant();
  return db::isNull(value) ? emptyMark() : db::asDateTime(value);
}

void requireReadableStamps(db::NamedDatabase& matriz, const QString& table) {
  if (!matriz.dialect().keepsUncheckedStamps()) return;
  db::Query unreadable(matriz, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                                   .arg(table, QLatin1String(kUnreadableStamp)));
  unreadable.exec();
  refuseUnreadableStamps(matriz, table, unreadable.next() ? db::asInteger(unreadable.value(0)) : 0);
}

namespace {

// What the branch holds that decides what is read from the head office: the selection starts a
// day before the branch's newest stamp, and an empty table has nothing to remove.
struct BranchState {
  QDateTime from;
  bool empty = true;
  bool operator==(const BranchState&) const = default;
};

BranchState branchState(db::NamedDatabase& filial, const CopyPlan& plan) {
  // A table emptied first is empty once its transaction has begun.
  if (plan.emptyFirst) return {emptyMark().addDays(-1), true};
  return {branchMark(filial, plan.table).addDays(-1), tableIsEmpty(filial, plan.table)};
}

qint64 emptyTable(db::NamedDatabase& filial, const CopyPlan& plan) {
  return plan.emptyFirst ? db::execute(filial, QStringLiteral("DELETE FROM %1").arg(plan.table))
                         : 0;
}

// Row by row, each row's removal takes every earlier branch row with its key: the copies that
// were there are gone already, so a removal is left to run only for a key that may repeat one
// inserted earlier in this pass, or that the key reading did not see (collected, when given).
// Rows with a null key are all kept: the null keys the branch had before are gone already, so a
// null key's removal here only takes the empty text.
class RowByRowRemoval {
 public:
  RowByRowRemoval(KeyMatch& match, RowSink& sink, const FingerprintSet* collected)
      : m_match(match), m_sink(sink), m_collected(collected), m_inserted(0) {}

  // Removes what must go before the row of this key goes in; answers how many rows.
  qint64 before(const QVariant& key) {
    const KeyPrint print = keyPrint(key);
    const bool repeated = m_inserted.insert(print);
    if (!repeated && (!m_collected || m_collected->contains(print.fingerprint))) return 0;
    m_sink.flush();
    return db::isNull(key) ? m_match.removeNullKeys(true) : m_match.removeOne(key);
  }

 private:
  KeyMatch& m_match;
  RowSink& m_sink;
  const FingerprintSet* m_collected;
  InsertedKeys m_inserted;
};

// Visits the head-office rows of the keys given back, each key matched exactly: a server that
// compares texts ignoring trailing blanks or case finds other keys too, which the reads' texts
// leave out.
void forEachRowGivenBack(db::NamedDatabase& matriz, const CopyPlan& plan, const QString& table,
                         const QDateTime& from, bool nulls, const QList<KeysGivenBack::Read>& reads,
                         const std::function<void(const db::Query&)>& visit) {
  for (const KeysGivenBack::Read& read : reads) {
    db::Query rows(
        matriz, stampLeftOutSql(matriz.dialect().selectAll(matriz.connection(), plan.table), table,
                                read.condition, plan.strictlyAfter, nulls));
    rows.bind(QStringLiteral(":Sincronizacao"), from);
    for (const auto& [name, value] : read.bindings) rows.bind(name, value);
    rows.exec();
    const int rowKey = rows.fieldIndex(plan.key);
    while (rows.next()) {
      if (read.texts.isEmpty() || read.texts.contains(db::asString(rows.value(rowKey))))
        visit(rows);
    }
  }
}

// What one table's copy reads from the head office before the branch is held.
struct ReadAhead {
  explicit ReadAhead(const QString& key) : selected(key), givenBack(key) {}
  RowsReadAhead selected;
  // The rows the selection left out whose key is one of a selected row's by the branch's rule:
  // those of a key whose branch rows the removal takes are copied too.
  RowsReadAhead givenBack;
};

// Every head-office read of the table, in one snapshot: the count, the selected rows and those
// that may be given back. False when null stamps must be filled first.
bool readHeadOffice(PassContext& context, const CopyPlan& plan, const BranchState& branch,
                    const db::KeyRule& rule, bool fillFound, ReadAhead& read) {
  db::ReadSnapshot snapshot(context.matriz());
  db::NamedDatabase& matriz = snapshot.reader();
  const QString table = snapshot.table(plan.table);
  const bool nulls = nullStampsSelected(context, branch.from, plan.strictlyAfter);
  SelectionCount count(context, plan, fillFound, branch.from, nulls);
  if (!count.countOn(matriz, table)) return false;
  {
    db::Query selection(
        matriz, stampSelectionSql(matriz.dialect().selectAll(matriz.connection(), plan.table),
                                  table, plan.strictlyAfter, nulls));
    selection.bind(QStringLiteral(":Sincronizacao"), branch.from);
    selection.exec();
    while (selection.next()) {
      read.selected.append(selection);
      context.rowDone(read.selected.size());
    }
  }
  if (!branch.empty && !plan.rowByRow && read.selected.size() > 0) {
    db::KeySet keys(rule);
    const int keyField = read.selected.keyField();
    read.selected.forEach([&](const QVariantList& values) { keys.insert(values[keyField]); });
    KeysGivenBack givenBack(matriz, plan.key);
    givenBack.findLeftOut(
        stampLeftOutSql(plan.key, table, QStringLiteral("1 = 1"), plan.strictlyAfter, nulls),
        branch.from, keys);
    if (givenBack.any()) {
      forEachRowGivenBack(matriz, plan, table, branch.from, nulls, givenBack.reads(),
                          [&](const db::Query& row) { read.givenBack.append(row); });
    }
  }
  snapshot.end();
  return true;
}

// The table's copy with every head-office read made before the branch's write transaction
// begins, so that a head office that stalls never keeps the branch's other writers waiting.
// Answers nothing, having written nothing, when null stamps must be filled first.
std::optional<TableStats> copyReadAhead(PassContext& context, const CopyPlan& plan,
                                        bool fillFound) {
  db::NamedDatabase& filial = context.filial();
  for (int tries = 1;; ++tries) {
    TableStats stats;
    stats.table = plan.table;
    const BranchState branch = branchState(filial, plan);
    RowSink sink(context, plan, stats);
    KeyMatch match(filial, plan, sink.keyColumn());

    // Selection.
    ReadAhead read(plan.key);
    if (!readHeadOffice(context, plan, branch, match.rule(), fillFound, read)) return std::nullopt;

    std::optional<db::Transaction> transaction;
    if (!filial.engine().writerHoldsWholeDatabase())
      transaction.emplace(filial, plan.table);
    else
      transaction.emplace(filial);
    const BranchState held = branchState(filial, plan);
    // Another copy of the table committed meanwhile: what it copied decides what is read.
    if (held != branch && tries < kReadTries) continue;
    stats.removed += emptyTable(filial, plan);

    // Removal: all of it before any insertion, so that a key selected twice never removes its
    // own fresh copy.
    db::KeySet removedKeys(match.rule());
    if (!held.empty) {
      KeySetRemoval removal(filial, plan, match, plan.rowByRow ? nullptr : &removedKeys);
      const int keyField = read.selected.keyField();
      read.selected.forEach([&](const QVariantList& values) {
        removal.add(values[keyField]);
        context.rowDone(0);
      });
      stats.removed += removal.flush();
    }

    // Sink.
    const QStringList& names = read.selected.names();
    if (plan.rowByRow) {
      RowByRowRemoval removal(match, sink, nullptr);
      read.selected.forEach([&](const QVariantList& values) {
        ++stats.selected;
        stats.removed += removal.before(values[read.selected.keyField()]);
        sink.insert(names, values);
      });
    } else {
      read.selected.forEach([&](const QVariantList& values) {
        ++stats.selected;
        sink.insert(names, values);
      });
    }

    // Rows given back.
    read.givenBack.forEach([&](const QVariantList& values) {
      if (!removedKeys.contains(values[read.givenBack.keyField()])) return;
      ++stats.selected;
      sink.insert(read.givenBack.names(), values);
    });

    sink.flush();
    transaction->commit();
    context.tableFinished(stats);
    return stats;
  }
}

// Between two embedded databases the head office is a local file, attached to the branch's
// connection: it is read there, inside the branch's transaction, and the rows go inside the
// engine in one statement where they can. Each step throws FillFirst, having undone nothing yet
// (the copy undoes all as it goes), when the count found null stamps to fill first.
class AttachedCopy {
 public:
  AttachedCopy(PassContext& context, const CopyPlan& plan, bool fillFound,
               db::AttachedSource& attached);

  // The count, beside the copy where it can run there, judging the values of the selected rows
  // into an empty table too; otherwise before the copy.
  void count();
  // Removal, all of it before any insertion: a key selected twice must not remove its own fresh
  // copy. Nothing to remove from an empty branch table: the keys are not even collected.
  void removeSelectedKeys();
  // The rows the selection leaves out that share a key the removal took.
  void findRowsGivenBack();
  // Sink, inside the engine, where every row goes in as it is.
  void sinkInsideTheEngine();
  // The count's answer, which nothing is committed before.
  void awaitCount();
  // Sink, the general way, for a table the engine did not take whole.
  void sinkTheGeneralWay();
  void giveBackRows();
  TableStats commit();

 private:
  // Progress is told once the table is announced; a stop asked for before waits for that.
  void tell(qint64 rows);
  std::optional<qint64> copyInsideTheEngine();
  // A head office without the key column fails on its first selected row, as a field lookup.
  QVariant keyOf() const {
    return m_keyField >= 0 ? m_selection->value(m_keyField) : m_selection->value(m_plan.key);
  }

  PassContext& m_context;
  const CopyPlan& m_plan;
  db::AttachedSource& m_attached;
  db::NamedDatabase& m_filial;
  TableStats m_stats;
  // The branch's transaction write-locks the branch alone: an attached head office is only read.
  std::optional<db::Transaction> m_transaction;
  BranchState m_branch;
  bool m_nulls = false;
  // The count reads the whole table; beside the copy it costs the copy no time.
  std::optional<SelectionCount> m_count;
  // Every head-office read of the table from here on sees one state of it.
  std::optional<db::ReadSnapshot> m_snapshot;
  QString m_table;  // the head office's table as the snapshot reads it
  std::optional<db::Query> m_selection;
  int m_keyField = -1;
  std::optional<RowSink> m_sink;
  // The judgement of the selected rows' values, made once for the count beside the copy.
  std::shared_ptr<const db::RowsAsIs> m_judge;
  std::optional<KeyMatch> m_match;
  std::optional<db::KeySet> m_removedKeys;
  std::optional<KeySetRemoval> m_removal;  // its key table kept until the copy ends
  FingerprintSet m_collected;              // the keys read for the removal, row by row
  QList<KeysGivenBack::Read> m_givenBack;
};

AttachedCopy::AttachedCopy(PassContext& context, const CopyPlan& plan, bool fillFound,
                           db::AttachedSource& attached)
    : m_context(context), m_plan(plan), m_attached(attached), m_filial(context.filial()) {
  m_stats.table = plan.table;
  // A head office without the table or its stamp fails on its own connection, in its own words,
  // before the count reads it through the branch's.
  {
    db::Query names(context.matriz(),
                    QStringLiteral("SELECT Sincronizacao FROM %1 LIMIT 0").arg(plan.table));
    names.exec();
  }
  m_transaction.emplace(m_filial, plan.table);
  attached.confirmTarget();
  m_stats.removed += emptyTable(m_filial, plan);
  m_branch = branchState(m_filial, plan);
  m_nulls = nullStampsSelected(context, m_branch.from, plan.strictlyAfter);
  m_count.emplace(context, plan, fillFound, m_branch.from, m_nulls);
  m_count->prepareBeside();

  // Selection.
  m_snapshot.emplace(context.matriz(), attached);
  db::NamedDatabase& matriz = m_snapshot->reader();
  m_table = m_snapshot->table(plan.table);
  m_selection.emplace(matriz,
                      stampSelectionSql(matriz.dialect().selectAll(matriz.connection(), plan.table),
                                        m_table, plan.strictlyAfter, m_nulls));
  m_selection->bind(QStringLiteral(":Sincronizacao"), m_branch.from);
  m_selection->exec();
  m_keyField = m_selection->fieldIndex(plan.key);
  m_sink.emplace(context, plan, m_stats);
  m_match.emplace(m_filial, plan, m_sink->keyColumn());
  m_removedKeys.emplace(m_match->rule());
}

void AttachedCopy::count() {
  if (m_branch.empty && m_keyField >= 0) m_judge = db::RowsAsIs::of(*m_selection, m_sink->table());
  if (!m_count->startBeside(m_judge) && !m_count->countOn(m_snapshot->reader(), m_table))
    throw FillFirst();
}

void AttachedCopy::tell(qint64 rows) {
  if (!m_count->announced() && (m_count->besideReady() || m_context.stopAsked())) {
    if (const std::optional<bool> counted = m_count->besideResult(); counted && !*counted)
      throw FillFirst();
  }
  if (m_count->announced()) m_context.rowDone(rows);
}

void AttachedCopy::removeSelectedKeys() {
  if (m_branch.empty || m_keyField < 0) return;
  KeySetRemoval& removal =
      m_removal.emplace(m_filial, m_plan, *m_match, m_plan.rowByRow ? nullptr : &*m_removedKeys);
  db::Query keys(m_snapshot->reader(),
                 stampSelectionSql(m_plan.key, m_table, m_plan.strictlyAfter, m_nulls));
  keys.bind(QStringLiteral(":Sincronizacao"), m_branch.from);
  keys.exec();
  while (keys.next()) {
    const QVariant key = keys.value(0);
    removal.add(key);
    if (m_plan.rowByRow) m_collected.insert(keyPrint(key).fingerprint);
    // Lets the progress repaint and a stop be asked for while the keys are gathered.
    tell(0);
  }
  m_stats.removed += removal.flush();
}

void AttachedCopy::findRowsGivenBack() {
  KeysGivenBack givenBack(m_snapshot->reader(), m_plan.key);
  givenBack.findLeftOut(
      stampLeftOutSql(m_plan.key, m_table, QStringLiteral("1 = 1"), m_plan.strictlyAfter, m_nulls),
      m_branch.from, *m_removedKeys);
  if (givenBack.any()) m_givenBack = givenBack.reads();
}

// Row by row is the same as all at once while no key repeats one inserted before it or is one
// the key reading did not see; any other row sends the table the general way. The rows of the
// keys given back go in the same statement, the head office read once. The selection reads
// through the same connection; no statement of it may be running while the engine's row
// function is made and dropped.
void AttachedCopy::sinkInsideTheEngine() {
  if (m_keyField < 0) return;
  m_selection->close();
  // Rows whose values are judged beside are undone, should that judgement find one that does
  // not go in as it is.
  const bool judgedBeside = m_count->judgedBeside();
  std::optional<db::Savepoint> undo;
  if (judgedBeside) undo.emplace(m_filial, QStringLiteral("vereveda_copia"));
  std::optional<qint64> rows = copyInsideTheEngine();
  if (rows && judgedBeside) {
    if (!m_count->announced()) {
      const std::optional<bool> counted = m_count->besideResult();
      if (counted && !*counted) throw FillFirst();
    }
    if (!m_count->besideTakesAll()) rows.reset();
  }
  if (undo && rows) {
    undo->release();
  } else if (undo && !undo->rollBack()) {
    db::DbError failed(db::ErrorKind::Other, m_filial.databaseName(),
                       QStringLiteral("a cópia dentro do banco não pôde ser desfeita para ser "
                                      "refeita pelo caminho geral; nada foi gravado"));
    failed.setTable(m_plan.table);
    throw failed;
  }
  if (rows) {
    m_stats.selected = m_stats.inserted = *rows;
    m_stats.inEngine = true;
    m_givenBack.clear();
  } else {
    m_selection->exec();
  }
}

std::optional<qint64> AttachedCopy::copyInsideTheEngine() {
  const QString givenBackKeys = m_givenBack.isEmpty() ? QString() : m_givenBack.front().condition;
  InsertedKeys inserted(m_plan.rowByRow ? m_count->selected() : 0);
  const bool judgedBeside = m_count->judgedBeside();
  const auto rowCheck = [&](const db::AttachedSource::RowKey& key, qint64 rows) {
    if (m_plan.rowByRow) {
      const KeyPrint print = keyPrint(key);
      if (inserted.insert(print) || (!m_branch.empty && !m_collected.contains(print.fingerprint)))
        return false;
    }
    // The first row, then every few hundred: a stop is still seen within a millisecond or so.
    if (rows != 1 && rows % kRowsPerReport != 0) return true;
    tell(rows);
    // A judgement beside that found a row not as it is stops the statement at once.
    return !judgedBeside || !m_count->announced() || m_count->besideTakesAll();
  };
  return m_attached.copy(
      {.table = m_plan.table,
       .selection =
           [&](const QString& columns, const QString& source) {
             if (givenBackKeys.isEmpty())
               return stampSelectionSql(columns, source, m_plan.strictlyAfter, m_nulls);
             return QStringLiteral("SELECT %1 FROM %2 WHERE %3 OR %4")
                 .arg(columns, source, stampCondition(m_plan.strictlyAfter, m_nulls),
                      givenBackKeys);
           },
       .bindings = {{QStringLiteral(":Sincronizacao"), m_branch.from}},
       .source = &*m_selection,
       .keyColumn = m_plan.rowByRow ? m_keyField : -1,
       .judgedBeside = judgedBeside,
       .values = m_judge},
      m_sink->table(), rowCheck);
}

// A count that failed beside the copy is made again once the copy's statement has ended.
void AttachedCopy::awaitCount() {
  if (m_count->announced()) return;
  std::optional<bool> counted = m_count->besideResult();
  if (!counted) counted = m_count->countOn(m_snapshot->reader(), m_table);
  if (!*counted) throw FillFirst();
}

void AttachedCopy::sinkTheGeneralWay() {
  if (m_stats.inEngine) {
    // Every selected row went in inside the engine. The last of them are told too, and a stop
    // asked for meanwhile is seen.
    m_context.rowDone(m_stats.inserted);
  } else if (m_plan.rowByRow) {
    RowByRowRemoval rowRemoval(*m_match, *m_sink, m_branch.empty ? nullptr : &m_collected);
    while (m_selection->next()) {
      ++m_stats.selected;
      m_stats.removed += rowRemoval.before(keyOf());
      m_sink->insert(*m_selection);
    }
  } else {
    while (m_selection->next()) {
      ++m_stats.selected;
      if (m_keyField < 0) keyOf();
      m_sink->insert(*m_selection);
    }
  }
  m_selection->close();
}

void AttachedCopy::giveBackRows() {
  forEachRowGivenBack(m_snapshot->reader(), m_plan, m_table, m_branch.from, m_nulls, m_givenBack,
                      [&](const db::Query& row) {
                        ++m_stats.selected;
                        m_sink->insert(row);
                      });
}

TableStats AttachedCopy::commit() {
  m_sink->flush();
  m_snapshot->end();
  m_transaction->commit();
  m_context.tableFinished(m_stats);
  return m_stats;
}

// Answers nothing, having undone all it did, when it found null stamps to fill first.
std::optional<TableStats> copyAttached(PassContext& context, const CopyPlan& plan, bool fillFound,
                                       db::AttachedSource& attached) {
  try {
    AttachedCopy copy(context, plan, fillFound, attached);
    copy.count();
    copy.removeSelectedKeys();
    copy.findRowsGivenBack();
    copy.sinkInsideTheEngine();
    copy.awaitCount();
    copy.sinkTheGeneralWay();
    copy.giveBackRows();
    return copy.commit();
  } catch (const FillFirst&) {
    return std::nullopt;
  }
}

std::optional<TableStats> copyRows(PassContext& context, const CopyPlan& plan, bool fillFound) {
  // Attached before the transaction begins, as the engine requires; detached after it ends.
  db::AttachedSource attached(context.matriz(), context.filial(), plan.table);
  if (attached.usable()) return copyAttached(context, plan, fillFound, attached);
  return copyReadAhead(context, plan, fillFound);
}

}  // namespace

TableStats copyTable(PassContext& context, const CopyPlan& plan) {
  context.tableBegun(plan.table);
  if (std::optional<TableStats> stats = copyRows(context, plan, plan.fillFoundStamps))
    return *stats;
  // Nothing of the attempt is left; the rows are read again once their stamps are filled.
  fillNullStamps(context.matriz(), plan.table);
  return *copyRows(context, plan, false);
}

void copyTables(PassContext& context, const QList<CopyPlan>& plans) {
  // Where the count finds null stamps, the first table's are filled by its copy.
  const bool countFindsNulls = context.matriz().dialect().keepsUncheckedStamps();
  for (qsizetype i = countFindsNulls ? 1 : 0; i < plans.size(); ++i)
    fillStamps(context, plans[i].table);
  for (qsizetype i = 0; i < plans.size(); ++i) {
    CopyPlan plan = plans[i];
    plan.fillFoundStamps = countFindsNulls && i == 0;
    copyTable(context, plan);
  }
}

}  // namespace passes
