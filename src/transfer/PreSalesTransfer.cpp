#include "transfer/PreSalesTransfer.h"

#include "db/DbError.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "sync/CopyPass.h"
#include "sync/RowCopy.h"

#include <QDateTime>
#include <QSqlDatabase>

namespace transfer {

QString ZeroPad(qlonglong number, int width) {
  QString text = QString::number(number);
  while (text.size() < width) text.prepend(u'0');
  return text.left(10);
}

namespace {

constexpr int kCounterWidth = 5;
constexpr qlonglong kLargestNumber = 99999;

bool hasTransferLog(db::NamedDatabase& filial) {
  const QString name = QLatin1String(kTransferLog);
  for (const QString& table : filial.connection().tables())
    if (table.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void ensureTransferLog(db::NamedDatabase& filial) {
  if (hasTransferLog(filial)) return;
  // The list of tables comes back empty, without an error, while another program locks the
  // branch: the question is asked again under the write lock, which waits for that program or
  // fails saying why.
  db::Transaction transaction(filial);
  if (hasTransferLog(filial)) return;
  const QString dateTime = filial.dialect().dateTimeTypeName();
  db::execute(filial, QStringLiteral("CREATE TABLE %1 (Chave VARCHAR(40) NOT NULL PRIMARY KEY, "
                                     "Sincronizacao %2, Numero VARCHAR(5) NOT NULL, "
                                     "Transferido %2 NOT NULL)")
                          .arg(QLatin1String(kTransferLog), dateTime));
  transaction.commit();
}

// The branch's sales counter: the column "Vendas" of the first row of "Numeracao" in the order
// of its column "Chave".
class SalesCounter {
 public:
  explicit SalesCounter(db::NamedDatabase& filial) : m_filial(filial) {}

  // Reads the counter and answers the number the next order gets; writes it back.
  QString take() {
    db::Query first(m_filial, QStringLiteral("SELECT Chave, Vendas FROM Numeracao ORDER BY Chave"));
    first.exec();
    const bool hasRow = first.next();
    const QVariant chave = hasRow ? first.value(0) : QVariant();
    const QVariant vendas = hasRow ? first.value(1) : QVariant();
    first.close();

    qlonglong next = 1;
    if (!db::isNull(vendas)) next = db::asInteger(db::asString(vendas).trimmed()) + 1;
    if (next > kLargestNumber) {
      throw db::DbError(
          QStringLiteral(
              "O contador de vendas (coluna Vendas da tabela Numeracao) está em %1: não há número "
              "de "
              "cinco dígitos para o próximo pedido. Nenhum pedido foi transferido a partir deste.")
              .arg(db::asString(vendas).trimmed()));
    }
    const QString number = ZeroPad(next, kCounterWidth);

    if (!hasRow) {
      db::Table numeracao(m_filial, QStringLiteral("Numeracao"), QStringLiteral("TNumeracao"));
      numeracao.insert();
      numeracao.setValue(numeracao.fieldByName(QStringLiteral("Vendas")), number);
      numeracao.post();
    } else if (db::isNull(chave)) {
      db::execute(m_filial, QStringLiteral("UPDATE Numeracao SET Vendas = :v WHERE Chave IS NULL"),
                  {{QStringLiteral(":v"), number}});
    } else {
      db::execute(m_filial, QStringLiteral("UPDATE Numeracao SET Vendas = :v WHERE Chave = :c"),
                  {{QStringLiteral(":v"), number}, {QStringLiteral(":c"), chave}});
    }
    return number;
  }

 private:
  db::NamedDatabase& m_filial;
};

}  // namespace

copying::PassResult preSalesTransfer(copying::PassContext& context) {
  db::NamedDatabase& filial = context.filial();
  ensureTransferLog(filial);

  const QDateTime from = copying::branchMark(filial, QStringLiteral("Pedidos")).addDays(-1);
  copying::announceTable(
      context, QStringLiteral("Pedidos"),
      copying::stampSelectionSql(QStringLiteral("COUNT(*)"), QStringLiteral("Pedidos")), from);

  // Oldest first: each order commits on its own, and the next run starts from the newest stamp
  // in the branch, so a run that stops early must not have skipped older orders.
  db::Query orders(context.matriz(),
                   copying::stampSelectionSql(QStringLiteral("*"), QStringLiteral("Pedidos")) +
                       QStringLiteral(" ORDER BY Sincronizacao"));
  orders.bind(QStringLiteral(":Sincronizacao"), from);
  orders.exec();

  db::Query lines(context.matriz(), QStringLiteral("SELECT * FROM MovimentoPedidos "
                                                   "WHERE Chave1 = :Chave AND Tipo = :Tipo"));
  db::Query alreadyDone(filial, QStringLiteral("SELECT Numero FROM %1 WHERE Chave = :Chave")
                                    .arg(QLatin1String(kTransferLog)));
  db::Table pedidos(filial, QStringLiteral("Pedidos"), QStringLiteral("TPedidosFilial"));
  db::Table movimento(filial, QStringLiteral("MovimentoPedidos"),
                      QStringLiteral("TMovimentoPedidosFilial"));
  db::Table transferLog(filial, QLatin1String(kTransferLog), QLatin1String(kTransferLog));
  // Unquoted names come back in upper case from some servers: the keys are matched without
  // regard to case.
  copying::RowCopy orderCopy(pedidos, {.replaced = {QStringLiteral("Chave")}});
  copying::RowCopy lineCopy(
      movimento, {.skipped = {QStringLiteral("Chave2")}, .replaced = {QStringLiteral("Chave1")}});
  SalesCounter counter(filial);

  qint64 selected = 0, transferred = 0, skipped = 0, linesCopied = 0;
  QString firstNumber, lastNumber;
  const auto numbersGiven = [&] {
    return firstNumber == lastNumber
               ? QStringLiteral("Número dado: %1").arg(firstNumber)
               : QStringLiteral("Números dados: %1 a %2").arg(firstNumber, lastNumber);
  };
  // Each order commits on its own: a stop keeps the orders transferred before it.
  const auto committedSoFar = [&] {
    QString line = QStringLiteral("Pedidos: %1 transferidos, %2 já transferidos antes, %3 itens")
                       .arg(transferred)
                       .arg(skipped)
                       .arg(linesCopied);
    if (transferred > 0) line += QStringLiteral(" (") + numbersGiven() + u')';
    return line;
  };
  context.setCommittedSoFar(committedSoFar());
  while (orders.next()) {
    ++selected;
    const QVariant headOfficeKey = orders.value(QStringLiteral("Chave"));
    const QString keyText = db::asString(headOfficeKey);
    alreadyDone.bind(QStringLiteral(":Chave"), keyText);
    alreadyDone.exec();
    const bool done = alreadyDone.next();
    alreadyDone.close();
    if (done) {
      ++skipped;
      context.setCommittedSoFar(committedSoFar());
      context.rowDone(selected);
      continue;
    }

    // The counter, the order, its lines and the record of the transfer commit together.
    db::Transaction transaction(filial);
    const QString number = counter.take();

    pedidos.insert();
    orderCopy.copy(orders, {number});
    pedidos.post();

    lines.bind(QStringLiteral(":Chave"), headOfficeKey);
    lines.bind(QStringLiteral(":Tipo"), QStringLiteral("Saída2"));
    lines.exec();
    while (lines.next()) {
      movimento.insert();
      lineCopy.copy(lines, {number});
      movimento.post();
      ++linesCopied;
    }
    lines.close();

    transferLog.insert();
    transferLog.setValue(transferLog.fieldByName(QStringLiteral("Chave")), keyText);
    transferLog.setValue(transferLog.fieldByName(QStringLiteral("Sincronizacao")),
                         orders.value(QStringLiteral("Sincronizacao")));
    transferLog.setValue(transferLog.fieldByName(QStringLiteral("Numero")), number);
    transferLog.setValue(transferLog.fieldByName(QStringLiteral("Transferido")),
                         db::wallClock(QDateTime::currentDateTime()));
    transferLog.post();
    transaction.commit();

    ++transferred;
    if (firstNumber.isEmpty()) firstNumber = number;
    lastNumber = number;
    context.setCommittedSoFar(committedSoFar());
    context.rowDone(selected);
  }

  QStringList details;
  details.append(QStringLiteral("Pedidos: %1 selecionados, %2 transferidos, %3 já transferidos "
                                "antes")
                     .arg(selected)
                     .arg(transferred)
                     .arg(skipped));
  details.append(QStringLiteral("MovimentoPedidos: %1 itens inseridos").arg(linesCopied));
  if (transferred > 0) details.append(numbersGiven());
  return {QStringLiteral("Pré vendas atualizadas com sucesso."), details};
}

}  // namespace transfer
