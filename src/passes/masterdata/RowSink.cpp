#include "passes/masterdata/RowSink.h"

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
  m_keyField = m_target.fieldIndex(plan.key);
}

const db::ColumnInfo* RowSink::keyColumn() const {
  return m_keyField >= 0 ? &m_target.columns()[m_keyField] : nullptr;
}

void RowSink::insert(const db::Query& source) {
  m_target.insert();
  m_copy.copy(source);
  posted();
}

void RowSink::insert(const QStringList& names, const QVariantList& values) {
  m_target.insert();
  m_copy.copy(names, values);
  posted();
}

void RowSink::posted() {
  m_target.post();
  ++m_stats.inserted;
  m_context.rowDone(m_stats.inserted);
}

}  // namespace passes
