#include "passes/presales/TransferRecord.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QSqlDatabase>

namespace passes {

namespace {

bool hasTransferLog(db::NamedDatabase& filial) {
  const QString name = QLatin1String(kTransferLog);
  for (const QString& table : filial.connection().tables())
    if (table.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString transferLogSql(db::NamedDatabase& filial) {
  const QString dateTime = filial.dialect().dateTimeTypeName();
  return QStringLiteral(
             "CREATE TABLE %1 (Chave VARCHAR(40) NOT NULL PRIMARY KEY, "
             "Sincronizacao %2, Numero VARCHAR(5) NOT NULL, "
             "Transferido %2 NOT NULL)")
      .arg(QLatin1String(kTransferLog), dateTime);
}

// A dry run without the record table makes none, but a branch that would refuse to make it
// (no right to create tables, a name taken) refuses the dry run as it would the real run: the
// table is made and undone at once, never used.
void tryTransferLog(db::NamedDatabase& filial) {
  db::Savepoint trial(filial, QStringLiteral("vereveda_registro"));
  db::execute(filial, transferLogSql(filial));
  trial.rollBack();
}

void ensureTransferLog(db::NamedDatabase& filial) {
  if (hasTransferLog(filial)) return;
  // The list of tables comes back empty, without an error, while another program locks the
  // branch: the question is asked again under the write lock, which waits for that program or
  // fails saying why.
  try {
    db::Transaction transaction(filial);
    if (hasTransferLog(filial)) return;
    db::execute(filial, transferLogSql(filial));
    transaction.commit();
  } catch (const db::DbError&) {
    // A server takes no write lock of the branch for this: another run on it may have created
    // the table meanwhile.
    if (!hasTransferLog(filial)) throw;
  }
}

db::ColumnInfo keyColumn() {
  db::ColumnInfo column;
  column.name = QStringLiteral("Chave");
  column.type = db::ColumnType::Text;
  column.length = 40;
  column.required = true;
  column.declaredType = QStringLiteral("VARCHAR(40)");
  return column;
}

bool madeInTable(db::NamedDatabase& filial, bool dryRun) {
  const bool inTable = !dryRun || hasTransferLog(filial);
  if (inTable)
    ensureTransferLog(filial);
  else
    tryTransferLog(filial);
  return inTable;
}

}  // namespace

TransferRecord::TransferRecord(db::NamedDatabase& filial, bool dryRun)
    : m_filial(filial),
      m_inTable(madeInTable(filial, dryRun)),
      m_table(filial, QLatin1String(kTransferLog), QLatin1String(kTransferLog)) {
  if (m_inTable)
    m_lookup.emplace(filial, QStringLiteral("SELECT Chave FROM %1 WHERE Chave = :Chave")
                                 .arg(QLatin1String(kTransferLog)));
}

bool TransferRecord::done(const QString& key) {
  bool done = m_inMemory.contains(key);
  QString differentBlanks;
  if (m_lookup) {
    m_lookup->bind(QStringLiteral(":Chave"), key);
    m_lookup->exec();
    while (m_lookup->next()) {
      const QString recorded = db::asString(m_lookup->value(0));
      if (recorded == key)
        done = true;
      else
        differentBlanks = recorded;
    }
    m_lookup->close();
  }
  // A server that compares text ignoring trailing blanks finds '7' for '7 ', and its record
  // table cannot hold both.
  if (!done && !differentBlanks.isNull()) {
    throw db::DbError(QStringLiteral("Filial: os pedidos '%1' e '%2' da matriz só diferem por "
                                     "brancos no fim da Chave, que a filial não distingue: o "
                                     "pedido '%2' não foi transferido. Corrija a Chave na "
                                     "matriz.")
                          .arg(differentBlanks, key));
  }
  return done;
}

bool TransferRecord::recordable(const QString& key) {
  return m_filial.dialect().toColumn(key, keyColumn()).has_value();
}

void TransferRecord::record(const QString& key, const QVariant& stamp, const QString& number,
                            db::Table* into) {
  if (!m_inTable) {
    // The record's key column holds 40 characters: where the real run would stop at an order
    // with a longer key, so does a dry run that keeps its record in memory, with the same error.
    if (!recordable(key)) {
      const db::ColumnInfo column = keyColumn();
      throw db::DbError(
          db::texts::invalidValue(column.name) +
          QStringLiteral("\n%1.%2 (%3): o valor '%4' não cabe na coluna.")
              .arg(QLatin1String(kTransferLog), column.name, column.declaredType, key.left(80)));
    }
    m_inMemory.insert(key);
    return;
  }
  db::Table& table = into ? *into : m_table;
  table.insert();
  table.setValue(table.fieldByName(QStringLiteral("Chave")), key);
  table.setValue(table.fieldByName(QStringLiteral("Sincronizacao")), stamp);
  table.setValue(table.fieldByName(QStringLiteral("Numero")), number);
  table.setValue(table.fieldByName(QStringLiteral("Transferido")),
                 db::wallClock(QDateTime::currentDateTime()));
  table.post();
}

}  // namespace passes
