#pragma once

#include "config/Session.h"
#include "db/DbError.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace passes {

// A head-office row the branch's columns refuse, set aside by a copy that takes the others.
struct RefusedRow {
  QString key;     // "Vendedor='V2'"
  QString column;  // the branch column, with its declared type: "Nome (VARCHAR(10))"
  QString reason;  // "o valor 'Maria…' não cabe na coluna"
};

// What one table's copy did. Every selected row is inserted or, when refused rows are set
// aside, refused: selected = inserted + refused.
struct TableStats {
  QString table;
  qint64 selected = 0;
  qint64 removed = 0;
  qint64 inserted = 0;
  qint64 refused = 0;
  QList<RefusedRow> refusedRows = {};  // the first refused rows, each once
  // The rows went from one embedded database into the other inside the engine.
  bool inEngine = false;
};

// What a pass ended with: the confirmation sentence and, for the details, what each table got.
struct PassResult {
  QString confirmation;
  QStringList details;
};

// Told how a running pass goes; asked whether the user wants it stopped.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // Counting the selection first costs a query; only observers that show a total ask for it.
  virtual bool wantsTotals() const { return false; }
  virtual void tableStarted(const QString& table, qint64 total) {
    (void)table;
    (void)total;
  }
  virtual void rowsDone(qint64 done) { (void)done; }
  virtual void tableFinished(const TableStats& stats) { (void)stats; }
  virtual bool cancelRequested() { return false; }
};

// The databases a pass works on, the observer, and what the finished tables did.
class PassContext {
 public:
  explicit PassContext(config::Session& session, PassObserver* observer = nullptr);

  // A dry run writes nothing to the head office (its null stamps are selected as if filled) and
  // runs inside a branch transaction that is never committed.
  bool dryRun() const { return m_dryRun; }
  void setDryRun(bool dryRun) { m_dryRun = dryRun; }

  config::Session& session() { return m_session; }
  db::NamedDatabase& matriz() { return m_session.matriz(); }
  db::NamedDatabase& filial() { return m_session.filial(); }

  // Whether a master-data table copies the rows the branch takes and sets aside those its
  // columns refuse, instead of failing whole at the first.
  bool setsAsideRefused() const { return m_session.setsAsideRefused(); }

  bool wantsTotals() const { return m_observer && m_observer->wantsTotals(); }
  // The table whose work a stop now undoes, from before anything of it is waited for (its
  // lock, say); tableStarted says it too.
  void tableBegun(const QString& table) {
    m_current = table;
    m_committedSoFar.clear();
  }
  void tableStarted(const QString& table, qint64 total);
  // The table begun and not yet finished; empty between tables.
  const QString& currentTable() const { return m_current; }
  // Throws PassCancelled, carrying what stays, when the user asked to stop.
  void rowDone(qint64 done);
  // Whether the user asked to stop, telling nothing of the progress.
  bool stopAsked() { return m_observer && m_observer->cancelRequested(); }
  // What a stop now keeps and what it undoes.
  db::PassCancelled stopped() const;
  void tableFinished(const TableStats& stats);
  // For a table whose rows commit one unit at a time: describes what of it is committed so far,
  // and how many rows that inserted, which a stop or an error leaves in place instead of undoing
  // the table.
  void setCommittedSoFar(const QString& line, qint64 inserted = 0) {
    m_committedSoFar = line;
    m_committedRows = inserted;
  }
  // The finished tables and what of the table in progress is committed: what stays after an
  // error, which the history counts.
  QList<TableStats> kept() const;

  const QList<TableStats>& finished() const { return m_finished; }
  QStringList details() const;

 private:
  config::Session& m_session;
  PassObserver* m_observer;
  QList<TableStats> m_finished;
  QString m_current;
  QString m_committedSoFar;
  qint64 m_committedRows = 0;
  bool m_dryRun = false;
};

// "Cad_Vendedor: 5 selecionados, 2 removidos, 4 inseridos", with ", 1 recusado" when rows were
// set aside.
QString describe(const TableStats& stats);
// The line of a refused row in the details: "  recusado: Cad_Vendedor, Vendedor='V2', Nome
// (VARCHAR(10)): o valor 'Maria…' não cabe na coluna".
QString describe(const QString& table, const RefusedRow& row);

}  // namespace passes
