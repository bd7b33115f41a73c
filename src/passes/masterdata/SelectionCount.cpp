/*
 * Counts what a table's selection will take and announces the table with that number. The count
 * runs either beside the copy, through prepareBeside(), startBeside() and besideResult(), or on a
 * given connection through countOn(), which is also the way left when the first gives no answer.
 * Where stamps are kept unchecked, both build the same statement and end in announce(), which
 * decides between sending the table back to be filled, refusing unreadable stamps and announcing.
 */
#include "passes/masterdata/SelectionCount.h"

#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Values.h"
#include "db/embedded/AttachedSource.h"
#include "db/embedded/BackgroundCount.h"

#include <array>
#include <vector>

namespace passes {

const char* const kUnreadableStamp = "vereveda_data_fora_da_forma(Sincronizacao) = 1";

void refuseUnreadableStamps(db::NamedDatabase& matriz, const QString& table, qlonglong count) {
  if (count == 0) return;
  matriz.fail(QStringLiteral("%1.Sincronizacao: %2 linha(s) com uma data que não pode ser lida "
                             "(não está na forma aaaa-mm-dd hh:mm:ss). Nada foi copiado desta "
                             "tabela; corrija essas datas na matriz.")
                  .arg(table)
                  .arg(count));
}

SelectionCount::SelectionCount(PassContext& context, const CopyPlan& plan, bool fillFound,
                               QDateTime from, bool withNullStamps)
    : m_context(context),
      m_plan(plan),
      m_fillFound(fillFound),
      m_from(std::move(from)),
      m_nullStamps(withNullStamps),
      m_checksStamps(context.matriz().dialect().keepsUncheckedStamps()) {}

SelectionCount::~SelectionCount() = default;

QString SelectionCount::countSql(const QString& table, const db::RowsAsIs* judge) const {
  const QString selected = stampCondition(m_plan.strictlyAfter, m_nullStamps);
  // A CASE without ELSE yields null, which COUNT skips, so each column counts just the rows
  // meeting its condition and a single pass over the table answers them all. For three selected
  // rows, one unreadable and two null stamps the answer is 3, 1, 2.
  QString sql = QStringLiteral(
                    "SELECT COUNT(CASE WHEN %1 THEN 1 END), COUNT(CASE WHEN %2 THEN 1 END), "
                    "COUNT(CASE WHEN Sincronizacao IS NULL THEN 1 END)")
                    .arg(selected, QLatin1String(kUnreadableStamp));
  // The fourth number is how many selected rows do not go in as they are; besideResult() reads
  // zero as "takes all".
  if (judge) {
    sql += QStringLiteral(", COUNT(CASE WHEN (%1) AND %2 THEN 1 END)")
               .arg(selected, judge->othersCondition());
  }
  return sql + QStringLiteral(" FROM ") + table;
}

void SelectionCount::prepareBeside() {
  m_beside = std::make_unique<db::BackgroundCount>(m_context.matriz());
}

bool SelectionCount::startBeside(std::shared_ptr<const db::RowsAsIs> judge) {
  const QString sql = countSql(m_plan.table, judge.get());
  // Noted before the call, because judge is moved into start() and can't be asked afterwards.
  const bool judged = judge != nullptr;
  if (!m_beside ||
      !m_beside->start(sql, {{QStringLiteral(":Sincronizacao"), m_from}}, std::move(judge))) {
    // Without the object besideReady() answers false and besideResult() nothing, so the caller is
    // led to countOn().
    m_beside.reset();
    return false;
  }
  m_judgedBeside = judged;
  return true;
}

bool SelectionCount::besideReady() const { return m_beside && m_beside->ready(); }

bool SelectionCount::announce(qint64 rows, qint64 unreadable, qint64 nullStamps) {
  // Null stamps come first: the table is to be filled and counted again, so nothing may be
  // announced yet. A dry run goes on with the count it has.
  if (m_fillFound && nullStamps > 0 && !m_context.dryRun()) return false;
  refuseUnreadableStamps(m_context.matriz(), m_plan.table, unreadable);
  m_selected = rows;
  m_announced = true;
  m_context.tableStarted(m_plan.table, m_context.wantsTotals() ? m_selected : -1);
  return true;
}

bool SelectionCount::countOn(db::NamedDatabase& reader, const QString& table) {
  // Where the engine checks stamps itself, a plain count is enough. m_selected is not set on this
  // path and keeps its -1.
  if (!m_checksStamps) {
    announceTable(
        m_context, reader, m_plan.table,
        stampSelectionSql(QStringLiteral("COUNT(*)"), table, m_plan.strictlyAfter, m_nullStamps),
        m_from);
    m_announced = true;
    return true;
  }
  db::Query count(reader, countSql(table));
  count.bind(QStringLiteral(":Sincronizacao"), m_from);
  count.exec();
  const bool answered = count.next();
  const std::array<qint64, 3> counts{answered ? db::asInteger(count.value(0)) : 0,
                                     answered ? db::asInteger(count.value(1)) : 0,
                                     answered ? db::asInteger(count.value(2)) : 0};
  count.close();
  return announce(counts[0], counts[1], counts[2]);
}

std::optional<bool> SelectionCount::besideResult() {
  if (!m_beside) return std::nullopt;
  const std::optional<std::vector<qint64>> counts = m_beside->result();
  // Three counts, or four with a judgement; any other number is treated as no answer, which also
  // keeps the index 3 below within range.
  const size_t expected = m_judgedBeside ? 4 : 3;
  if (!counts || counts->size() != expected) return std::nullopt;
  // Set before announce(), so the judgement is known even when the table is sent back to be
  // filled.
  m_besideTakesAll = m_judgedBeside && (*counts)[3] == 0;
  return announce((*counts)[0], (*counts)[1], (*counts)[2]);
}

}  // namespace passes
