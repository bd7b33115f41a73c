#include "passes/presales/OrderGroup.h"

#include "db/DbError.h"
#include "db/Engine.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Values.h"
#include "passes/presales/PreSalesTransfer.h"

#include <QThread>

#include <algorithm>

namespace passes {

namespace {

constexpr int kCounterWidth = 5;
constexpr qlonglong kLargestNumber = 99999;

}  // namespace

void SalesCounter::lock() {
  // A transaction that holds the whole branch's write lock from its start has it already.
  if (!m_filial.engine().writerHoldsWholeDatabase())
    db::execute(m_filial, QStringLiteral("UPDATE Numeracao SET Vendas = Vendas"));
}

SalesCounter::State SalesCounter::read() {
  db::Query first(m_filial, QStringLiteral("SELECT Chave, Vendas FROM Numeracao ORDER BY Chave"));
  first.exec();
  State state;
  state.hasRow = first.next();
  if (state.hasRow) {
    state.chave = first.value(0);
    state.vendas = first.value(1);
  }
  first.close();
  return state;
}

QString SalesCounter::numberAfter(const State& state, int count) {
  qlonglong next = count;
  if (!db::isNull(state.vendas)) next += db::asInteger(db::asString(state.vendas).trimmed());
  if (next > kLargestNumber) {
    // The counter then holds the number before.
    const QString held =
        count == 1 ? db::asString(state.vendas).trimmed() : numberAfter(state, count - 1);
    throw db::DbError(
        QStringLiteral(
            "O contador de vendas (coluna Vendas da tabela Numeracao) está em %1: não há número "
            "de "
            "cinco dígitos para o próximo pedido. Nenhum pedido foi transferido a partir deste.")
            .arg(held));
  }
  return ZeroPad(next, kCounterWidth);
}

void SalesCounter::write(const State& state, const QString& number) {
  if (!state.hasRow) {
    db::Table numeracao(m_filial, QStringLiteral("Numeracao"), QStringLiteral("TNumeracao"));
    numeracao.insert();
    numeracao.setValue(numeracao.fieldByName(QStringLiteral("Vendas")), number);
    numeracao.post();
  } else if (db::isNull(state.chave)) {
    db::execute(m_filial, QStringLiteral("UPDATE Numeracao SET Vendas = :v WHERE Chave IS NULL"),
                {{QStringLiteral(":v"), number}});
  } else {
    db::execute(m_filial, QStringLiteral("UPDATE Numeracao SET Vendas = :v WHERE Chave = :c"),
                {{QStringLiteral(":v"), number}, {QStringLiteral(":c"), state.chave}});
  }
}

QString SalesCounter::take() {
  const State state = read();
  const QString number = numberAfter(state);
  write(state, number);
  return number;
}

OrderGroup::OrderGroup(db::NamedDatabase& filial, SalesCounter& counter,
                       std::optional<QString> lockedTable)
    : m_filial(filial),
      m_counter(counter),
      m_grouped(filial.dialect().savepointsLast()),
      m_lockedTable(std::move(lockedTable)) {}

void OrderGroup::join() {
  if (m_transaction) return;
  QElapsedTimer waiting;
  waiting.start();
  for (;;) {
    m_transaction = m_lockedTable ? std::make_unique<db::Transaction>(m_filial, *m_lockedTable)
                                  : std::make_unique<db::Transaction>(m_filial);
    try {
      m_counter.lock();
      break;
    } catch (const db::ConcurrentUpdate& conflict) {
      // Another run on this branch moved the counter since this transaction began (a Firebird
      // snapshot): a new transaction sees what it committed. Tried again for as long as
      // another program's lock is waited for; then the branch counts as held by that run.
      m_transaction.reset();
      if (waiting.hasExpired(db::kBusyWaitSeconds * 1000)) {
        db::Locked locked = db::Locked::outlasted(conflict);
        locked.setTable(conflict.table());
        throw locked;
      }
      QThread::msleep(kRetryMilliseconds);
    }
  }
  m_began.start();
  m_orders = 0;
}

void OrderGroup::orderFinished() {
  ++m_orders;
  if (m_orders < m_size && !m_began.hasExpired(kMilliseconds)) return;
  if (m_beforeCommit) m_beforeCommit();
  commit();
}

void OrderGroup::commit() {
  if (!m_transaction) return;
  // A commit that fails leaves no group open: the transaction rolls back as it goes.
  const std::unique_ptr<db::Transaction> transaction = std::move(m_transaction);
  transaction->commit();
  if (m_grouped) m_size = std::min(m_size * 2, ordersPerCommit());
}

}  // namespace passes
