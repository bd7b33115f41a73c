#pragma once

#include "passes/PassContext.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace passes {

// One table copied from the head office into the branch by its stamp column.
struct CopyPlan {
  QString table;        // same name in both databases
  QString key;          // key column, matched by the removals
  QString tableObject;  // name of the branch table object, shown in its errors
  // Groups select rows stamped strictly after the mark minus one day; the others from that
  // instant on.
  bool strictlyAfter = false;
  // Products remove and insert row by row, so that of two selected rows with the same key only
  // the later one remains.
  bool rowByRow = false;
  // Empty the branch table first, in the same transaction, so the whole table is reloaded.
  bool emptyFirst = false;
  // On an embedded head office, null stamps that the read counting the selection finds are
  // filled (but in a dry run) and the table is started again, so that its rows are read filled.
  bool fillFoundStamps = false;
};

// "SELECT <what> FROM <table> WHERE Sincronizacao >= :Sincronizacao" (">" for the groups);
// withNullStamps also selects the rows whose stamp is null.
QString stampSelectionSql(const QString& what, const QString& table, bool strictlyAfter = false,
                          bool withNullStamps = false);

// The condition on a row's stamp by which such a selection takes it.
QString stampCondition(bool strictlyAfter, bool withNullStamps);

// The rows the same selection leaves out that also meet a condition: "SELECT <what> FROM <table>
// WHERE (Sincronizacao < :Sincronizacao OR Sincronizacao IS NULL) AND <condition>" ("<=" for the
// groups; a selection that takes the null stamps leaves none of them out). A run that removed a
// key's branch copies copies these rows of it again, so that none of the key's rows is lost.
QString stampLeftOutSql(const QString& what, const QString& table, const QString& condition,
                        bool strictlyAfter = false, bool withNullStamps = false);

// Tells the observer a table starts, with the number of rows selected when it wants it
// (countSql has the parameter :Sincronizacao, bound to from).
void announceTable(PassContext& context, const QString& table, const QString& countSql,
                   const QDateTime& from);
// The same, counting through the connection a head-office snapshot reads with.
void announceTable(PassContext& context, db::NamedDatabase& reader, const QString& table,
                   const QString& countSql, const QDateTime& from);

// The date-time the fill statement writes into null head-office stamps: 1 January 1980.
QDateTime stampFillValue();

// The branch mark used when a branch table holds no stamp: 1 January 1979.
QDateTime emptyMark();

// Whether the head-office table holds a null Sincronizacao.
bool hasNullStamp(db::NamedDatabase& matriz, const QString& table);

// Sets every null Sincronizacao of the head-office table to the fill value, when there is one.
// A fill that meets another branch's fill of the same rows runs again in a new transaction
// (bounded); no other error is retried. A dry run fills nothing.
void fillStamps(PassContext& context, const QString& table);

// Whether a selection from `from` must take the null stamps too: in a dry run, which leaves them
// null, exactly when the fill value would be selected.
bool nullStampsSelected(const PassContext& context, const QDateTime& from, bool strictlyAfter);

// The largest Sincronizacao of a branch table, or emptyMark() when there is none.
QDateTime branchMark(db::NamedDatabase& filial, const QString& table);

// Throws, naming the table, when an embedded head office holds stamps that are not date-times
// in the stored form (a day number, a Unix time, a blank, another layout): no selection would
// ever take those rows.
void requireReadableStamps(db::NamedDatabase& matriz, const QString& table);

// Copies one table: the branch's copies of the selected rows are removed, then fresh copies
// inserted, all in one transaction on the branch. Returns what was done.
TableStats copyTable(PassContext& context, const CopyPlan& plan);

// Copies a pass's tables in order, the head-office null stamps of all of them filled before the
// first copy. On an embedded head office the first table's are filled by its copy, which finds
// them in the read that counts its selection: one whole read of the table fewer.
void copyTables(PassContext& context, const QList<CopyPlan>& plans);

}  // namespace passes
