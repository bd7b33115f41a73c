/*
 * Takes head-office rows one at a time and either posts each to the branch table or, where the
 * pass sets refused rows aside, counts and lists it without starting an insert. Both insert
 * overloads follow the same path and differ only in where the values come from: a live result or a
 * row held in memory. Posted and refused rows add up to one running number, which is the progress
 * the context is told after each row.
 */
#include "passes/masterdata/RowSink.h"

#include "db/ShownText.h"
#include "db/Values.h"
#include "passes/PassContext.h"
#include "passes/masterdata/CopyPass.h"

namespace passes {

RowSink::RowSink(PassContext& context, const CopyPlan& plan, TableStats& stats)
    : m_context(context),
      m_stats(stats),
      m_target(context.filial(), plan.table, plan.tableObject),
      m_copy(m_target) {
  m_target.writeInBatches();
  m_target.open();
  // A negative index stands for a branch table without the key column: keyColumn() then answers
  // null, and refused rows are listed with an empty key.
  m_keyField = m_target.fieldIndex(plan.key);
  m_keyName = plan.key;
  m_setAside = context.setsAsideRefused();
}

namespace {

// A key as the comparison shows it: a text between quotes, cut after 60 characters.
QString shownKey(const QVariant& key) {
  if (db::isNull(key)) return QStringLiteral("NULL");
  const QString text = db::escapeControls(db::asString(key));
  constexpr int kShown = 60;
  // The length is measured after escaping, so an escaped control character uses up more of the 60.
  // A text of exactly 60 stays whole; one of 61 shows its first 60 and the ellipsis.
  const QString cut = text.size() > kShown ? text.left(kShown) + QStringLiteral("…") : text;
  return key.typeId() == QMetaType::QString ? u'\'' + cut + u'\'' : cut;
}

}  // namespace

template <typename Refusal, typename Read>
bool RowSink::setAside(const Refusal& refusal, const Read& read) {
  if (!refusal) return false;
  ++m_stats.refused;
  // Beyond the hundredth refusal a row is still counted but no longer described, so refused can be
  // larger than the list.
  if (m_stats.refusedRows.size() < kListedRefusals) {
    const db::ColumnInfo& column = m_target.columns()[refusal->target];
    // The key by the pass's name of it, as the comparison names it.
    const QString key = m_keyField >= 0
                            ? QStringLiteral("%1=%2").arg(m_keyName, shownKey(read(m_keyField)))
                            : QString();
    m_stats.refusedRows.append(
        {key, QStringLiteral("%1 (%2)").arg(column.name, column.declaredType),
         refusal->missing ? QStringLiteral("a coluna exige um valor e a matriz não tem nenhum")
                          : QStringLiteral("o valor '%1' não cabe na coluna")
                                .arg(db::escapeControls(db::asString(refusal->value).left(80)))});
  }
  m_context.rowDone(m_stats.inserted + m_stats.refused);
  return true;
}

const db::ColumnInfo* RowSink::keyColumn() const {
  return m_keyField >= 0 ? &m_target.columns()[m_keyField] : nullptr;
}

void RowSink::insert(const db::Query& source) {
  // The refusal is asked before insert(): a row set aside never leaves the table in insert state,
  // and valueFor() may only be called once a refusal was asked for.
  if (m_setAside &&
      setAside(m_copy.refusal(source), [&](int field) { return m_copy.valueFor(field, source); }))
    return;
  m_target.insert();
  m_copy.copy(source);
  posted();
}

void RowSink::insert(const QStringList& names, const QVariantList& values) {
  if (m_setAside && setAside(m_copy.refusal(names, values),
                             [&](int field) { return m_copy.valueFor(field, values); }))
    return;
  m_target.insert();
  m_copy.copy(names, values);
  posted();
}

void RowSink::posted() {
  m_target.post();
  ++m_stats.inserted;
  m_context.rowDone(m_stats.inserted + m_stats.refused);
}

}  // namespace passes
