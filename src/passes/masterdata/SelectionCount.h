#pragma once

#include "passes/masterdata/CopyPass.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace db {
class BackgroundCount;
class NamedDatabase;
class RowsAsIs;
}  // namespace db

namespace passes {

// Thrown out of the engine's copy when the count beside it found null stamps to fill first.
struct FillFirst {};

// The rows a table's selection takes, counted before any of them is written, and the table
// announced to the progress with that number. Where the head office keeps stamps unchecked, the
// same read of the whole table checks them readable and finds null ones, before anything is
// committed: a reload must not empty the branch of rows it cannot put back. Into an empty
// embedded table, whose rows go inside the engine, that read may run beside the copy, on the
// same state of the head office; the table is announced once it ends.
class SelectionCount {
 public:
  // fillFound: null stamps found send the table back to be filled first (but in a dry run).
  SelectionCount(PassContext& context, const CopyPlan& plan, bool fillFound, QDateTime from,
                 bool withNullStamps);
  ~SelectionCount();
  SelectionCount(const SelectionCount&) = delete;
  SelectionCount& operator=(const SelectionCount&) = delete;

  // Readies the count beside the copy, before the snapshot it must share a state with begins.
  void prepareBeside();
  // Starts it once the snapshot has begun; false when it cannot run beside the copy. Given a
  // judgement of the rows, the same read judges every selected row too (judgedBeside()).
  bool startBeside(std::shared_ptr<const db::RowsAsIs> judge = {});
  bool besideReady() const;
  bool judgedBeside() const { return m_judgedBeside; }
  // Once the count beside has answered: whether its judgement found every selected row to go in
  // as it is. False when it found one that does not, and when it could not answer.
  bool besideTakesAll() const { return m_besideTakesAll; }

  // Counts through the connection the snapshot reads with, which reports a failure in its own
  // words; false, announcing nothing, when null stamps must be filled first.
  bool countOn(db::NamedDatabase& reader, const QString& table);
  // Waits for the count beside the copy: the same answer, or nothing when it could not be had
  // (the engine failed or was stopped; countOn then counts again).
  std::optional<bool> besideResult();

  bool announced() const { return m_announced; }
  qint64 selected() const { return m_selected; }

 private:
  bool announce(qint64 rows, qint64 unreadable, qint64 nullStamps);
  // The counts, and with a judgement the selected rows that do not go in as they are.
  QString countSql(const QString& table, const db::RowsAsIs* judge = nullptr) const;

  PassContext& m_context;
  const CopyPlan& m_plan;
  const bool m_fillFound;
  const QDateTime m_from;
  const bool m_nullStamps;
  const bool m_checksStamps;
  std::unique_ptr<db::BackgroundCount> m_beside;
  bool m_judgedBeside = false;
  bool m_besideTakesAll = false;
  qint64 m_selected = -1;  // when counted
  bool m_announced = false;
};

// The embedded kind keeps whatever a program writes; the selection compares stamps as text in
// the stored form, so any other stamp would silently never be selected.
extern const char* const kUnreadableStamp;
void refuseUnreadableStamps(db::NamedDatabase& matriz, const QString& table, qlonglong count);

}  // namespace passes
