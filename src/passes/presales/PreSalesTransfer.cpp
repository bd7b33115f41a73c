#include "passes/presales/PreSalesTransfer.h"

#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/Counts.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/masterdata/RowCopy.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace passes {

QString ZeroPad(qlonglong number, int width) {
  QString text = QString::number(number);
  while (text.size() < width) text.prepend(u'0');
  return text.left(10);
}

namespace {

int ordersPerCommitLimit = 256;

}  // namespace

void setOrdersPerCommitLimit(int orders) { ordersPerCommitLimit = std::max(1, orders); }

namespace {

QString transferredText(qint64 orders) {
  return passes::counted(orders, QStringLiteral("transferido"), QStringLiteral("transferidos"));
}

QString alreadyTransferredText(qint64 orders) {
  return passes::counted(orders, QStringLiteral("já transferido antes"),
                         QStringLiteral("já transferidos antes"));
}

constexpr int kCounterWidth = 5;
constexpr qlonglong kLargestNumber = 99999;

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

// The record's key column holds 40 characters: where the real run would stop at an order with a
// longer key, so does a dry run that keeps its record in memory, with the same error.
void requireRecordableKey(db::NamedDatabase& filial, const QString& key) {
  db::ColumnInfo column;
  column.name = QStringLiteral("Chave");
  column.type = db::ColumnType::Text;
  column.length = 40;
  column.required = true;
  column.declaredType = QStringLiteral("VARCHAR(40)");
  if (filial.dialect().toColumn(key, column)) return;
  throw db::DbError(
      db::texts::invalidValue(column.name) +
      QStringLiteral("\n%1.%2 (%3): o valor '%4' não cabe na coluna.")
          .arg(QLatin1String(kTransferLog), column.name, column.declaredType, key.left(80)));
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

// The branch's sales counter: the column "Vendas" of the first row of "Numeracao" in the order
// of its column "Chave".
class SalesCounter {
 public:
  explicit SalesCounter(db::NamedDatabase& filial) : m_filial(filial) {}

  // Holds the counter until the transaction ends, so that runs on one branch take their turns.
  // The embedded kind's transaction holds the branch's write lock from its start already.
  void lock() {
    if (m_filial.kind() != db::Kind::Standard)
      db::execute(m_filial, QStringLiteral("UPDATE Numeracao SET Vendas = Vendas"));
  }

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

// The orders that commit together, in one transaction of the branch that holds its write lock.
// A group commits once it holds its number of orders, which doubles from one up to 256, or
// a second after it began, whichever comes first: another program waits for the branch about a
// second at most, and the first order is in the branch as soon as it is transferred. Where the
// branch cannot keep a savepoint per order, each order commits on its own.
class OrderGroup {
 public:
  OrderGroup(db::NamedDatabase& filial, SalesCounter& counter)
      : m_filial(filial), m_counter(counter), m_grouped(filial.dialect().savepointsLast()) {}

  // Whether orders share a commit, each under a savepoint of its own.
  bool grouped() const { return m_grouped; }

  // Begins the group, unless one is open: the transaction, then the counter's lock.
  void join() {
    if (m_transaction) return;
    QElapsedTimer waiting;
    waiting.start();
    for (;;) {
      m_transaction = std::make_unique<db::Transaction>(m_filial);
      try {
        m_counter.lock();
        break;
      } catch (const db::ConcurrentUpdate& conflict) {
        // Another run on this branch moved the counter since this transaction began (a Firebird
        // snapshot): a new transaction sees what it committed. Tried again for as long as
        // another program's lock is waited for; then the branch counts as held by that run.
        m_transaction.reset();
        if (waiting.hasExpired(db::kBusyWaitSeconds * 1000)) {
          const QString prefix = m_filial.databaseName() + QStringLiteral(": ");
          throw db::Locked(m_filial.databaseName(),
                           prefix + db::lockedMessage(conflict.text().mid(prefix.size())));
        }
        QThread::msleep(kRetryMilliseconds);
      }
    }
    m_began.start();
    m_orders = 0;
  }

  // An order of the group is finished: commits the group when it is due.
  void orderFinished() {
    ++m_orders;
    if (m_orders >= m_size || m_began.hasExpired(kMilliseconds)) commit();
  }

  void commit() {
    if (!m_transaction) return;
    // A commit that fails leaves no group open: the transaction rolls back as it goes.
    const std::unique_ptr<db::Transaction> transaction = std::move(m_transaction);
    transaction->commit();
    if (m_grouped) m_size = std::min(m_size * 2, ordersPerCommitLimit);
  }

 private:
  static constexpr qint64 kMilliseconds = 1000;
  static constexpr unsigned long kRetryMilliseconds = 100;

  db::NamedDatabase& m_filial;
  SalesCounter& m_counter;
  const bool m_grouped;
  std::unique_ptr<db::Transaction> m_transaction;
  QElapsedTimer m_began;
  int m_orders = 0;
  int m_size = 1;
};

// The outgoing lines of one order. MovimentoPedidos has no index on Chave1, so on the embedded
// kind the lines of all the selected orders are located once, by one pass over the table, in a
// temporary table of the head office's connection indexed by the order's key; each order then
// reads its own lines in the table's order, under the same conditions as ever. An order found
// nowhere there (one added since, or one without lines) is searched for in the table itself.
// On a server, a search is a read of the whole table: the lines of a batch of selected orders come
// in one statement, each line with the position of the order key it equals as the server compares
// them, and are held until their orders are copied. Orders the batches do not cover are searched
// for one by one.
class OrderLines {
 public:
  OrderLines(db::NamedDatabase& matriz, const QDateTime& from)
      : m_matriz(matriz),
        m_columns(
            matriz.dialect().selectAll(matriz.connection(), QStringLiteral("MovimentoPedidos"))),
        m_search(matriz, QStringLiteral("SELECT %1 FROM MovimentoPedidos "
                                        "WHERE %2 AND Tipo = :Tipo")
                             .arg(m_columns, keyCondition(matriz, QStringLiteral("Chave1")))) {
    if (matriz.kind() != db::Kind::Standard) {
      readKeys(from);
      return;
    }
    try {
      db::execute(matriz, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kLocated));
      db::execute(
          matriz,
          QStringLiteral("CREATE TEMP TABLE %1 AS SELECT p.Chave AS k, m.rowid AS r "
                         "FROM Pedidos p JOIN MovimentoPedidos m "
                         "ON m.Chave1 = p.Chave AND m.Tipo = :Tipo "
                         "WHERE p.Sincronizacao >= :Sincronizacao")
              .arg(kLocated),
          {{QStringLiteral(":Tipo"), kOutgoing()}, {QStringLiteral(":Sincronizacao"), from}});
      db::execute(matriz, QStringLiteral("CREATE INDEX temp.%1_k ON %1 (k, r)").arg(kLocated));
      // Orders sharing one key locate the same lines once each: every line is read once.
      m_located = std::make_unique<db::Query>(
          matriz, QStringLiteral("SELECT * FROM main.MovimentoPedidos "
                                 "WHERE rowid IN (SELECT r FROM temp.%1 WHERE %2) "
                                 "AND %3 AND Tipo = :Tipo ORDER BY rowid")
                      .arg(kLocated, keyCondition(matriz, QStringLiteral("k")),
                           keyCondition(matriz, QStringLiteral("Chave1"))));
    } catch (const db::DbError&) {
      // A table without row ids, say: every order searches the table.
      m_located.reset();
    }
  }

  ~OrderLines() {
    if (m_matriz.kind() == db::Kind::Standard && m_matriz.connected()) {
      m_located.reset();
      QSqlQuery drop(m_matriz.connection());
      drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kLocated));
    }
  }

  OrderLines(const OrderLines&) = delete;
  OrderLines& operator=(const OrderLines&) = delete;

  // Hands each outgoing line of the order to copyLine, as a query on the line or as the names and
  // values of a line held.
  template <typename CopyLine>
  void forEach(const QVariant& key, CopyLine&& copyLine) {
    if (const QList<QVariantList>* lines = held(key)) {
      for (const QVariantList& values : *lines) copyLine(m_heldNames, values);
      return;
    }
    db::Query& lines = find(key);
    while (next(lines)) copyLine(lines);
    lines.close();
  }

 private:
  static constexpr auto kLocated = "vereveda_itens_pedidos";
  static constexpr int kBatch = 1000;
  static QString kOutgoing() { return outgoingLineType(); }

  // An order's key as its lines hold it; on the embedded kind, a text as an older program's
  // bytes too, which that kind keeps as they came and reads as the same text.
  static QString keyCondition(db::NamedDatabase& matriz, const QString& column) {
    if (matriz.kind() != db::Kind::Standard) return column + QStringLiteral(" = :Chave");
    return QStringLiteral("(%1 = :Chave OR %1 = CAST(:ChaveLegada AS TEXT))").arg(column);
  }

  static QString identity(const QVariant& key) {
    return QString::number(key.typeId()) + u':' + db::asString(key);
  }

  void readKeys(const QDateTime& from) {
    // In the orders' own order, so that a batch holds the orders transferred one after another.
    db::Query keys(m_matriz, passes::stampSelectionSql(QStringLiteral("Chave, Sincronizacao"),
                                                       QStringLiteral("Pedidos")) +
                                 QStringLiteral(" ORDER BY Sincronizacao"));
    keys.bind(QStringLiteral(":Sincronizacao"), from);
    keys.exec();
    while (keys.next()) {
      const QVariant key = keys.value(0);
      if (db::isNull(key) || m_position.contains(identity(key))) continue;
      m_position.insert(identity(key), static_cast<int>(m_keys.size()));
      m_keys.push_back(key);
      m_stamps.push_back(keys.value(1));
    }
  }

  // The lines held for the order, its batch read first; nothing when the batches leave it out.
  const QList<QVariantList>* held(const QVariant& key) {
    const auto found = m_position.constFind(identity(key));
    if (found == m_position.cend()) return nullptr;
    if (*found / kBatch != m_batch) readBatch(*found / kBatch);
    auto& lines = m_batchLines[*found % kBatch];
    return lines ? &*lines : nullptr;
  }

  // The lines of a batch of orders in one statement: every outgoing line paired with the key of
  // each order of the batch's stamps that it equals as the server compares them. The stamps go
  // from the batch's first to a moment after its last (the driver may read a stamp shortened), so
  // orders of other batches may answer too: their lines are left for their own batch.
  void readBatch(int batch) {
    m_batch = batch;
    const int first = batch * kBatch;
    const int count = std::min(kBatch, static_cast<int>(m_keys.size()) - first);
    // Keys that differ only in case or surrounding blanks may be one key to the server, which
    // would hand their lines to one of them alone: those are searched for one by one.
    QHash<QString, int> folded;
    for (int i = 0; i < count; ++i)
      ++folded[db::asString(m_keys[first + i]).trimmed().toCaseFolded()];
    m_batchLines.assign(kBatch, std::nullopt);
    for (int i = 0; i < count; ++i)
      if (folded.value(db::asString(m_keys[first + i]).trimmed().toCaseFolded()) == 1)
        m_batchLines[i].emplace();

    if (!m_batchSearch) {
      m_batchSearch = std::make_unique<db::Query>(
          m_matriz,
          QStringLiteral("SELECT vereveda_k.vereveda_chave, %1 FROM MovimentoPedidos "
                         "JOIN (SELECT DISTINCT Chave AS vereveda_chave FROM Pedidos "
                         "WHERE Sincronizacao >= :De AND Sincronizacao <= :Ate) vereveda_k "
                         "ON MovimentoPedidos.Chave1 = vereveda_k.vereveda_chave "
                         "WHERE MovimentoPedidos.Tipo = :Tipo")
              .arg(m_columns == u"*" ? QStringLiteral("MovimentoPedidos.*") : m_columns));
    }
    m_batchSearch->bind(QStringLiteral(":De"), m_stamps[first]);
    m_batchSearch->bind(QStringLiteral(":Ate"),
                        db::asDateTime(m_stamps[first + count - 1]).addMSecs(1));
    m_batchSearch->bind(QStringLiteral(":Tipo"), kOutgoing());
    m_batchSearch->exec();
    if (m_heldNames.isEmpty())
      for (int i = 1; i < m_batchSearch->fieldCount(); ++i)
        m_heldNames.append(m_batchSearch->fieldName(i));
    while (m_batchSearch->next()) {
      const auto found = m_position.constFind(identity(m_batchSearch->value(0)));
      if (found == m_position.cend()) continue;
      const int at = *found - first;
      if (at < 0 || at >= count || !m_batchLines[at]) continue;
      QVariantList values;
      values.reserve(m_heldNames.size());
      for (int i = 1; i < m_batchSearch->fieldCount(); ++i) values.append(m_batchSearch->value(i));
      m_batchLines[at]->append(values);
    }
    m_batchSearch->close();
  }

  // Runs the search for an order's lines and answers the query to read them from.
  db::Query& find(const QVariant& key) {
    if (m_located) {
      run(*m_located, key);
      if (m_located->next()) {
        m_pending = true;
        return *m_located;
      }
      m_located->close();
    }
    m_pending = false;
    run(m_search, key);
    return m_search;
  }

  // The next line of the query find answered.
  bool next(db::Query& lines) {
    if (m_pending) {
      m_pending = false;
      return true;
    }
    return lines.next();
  }

  void run(db::Query& query, const QVariant& key) {
    query.bind(QStringLiteral(":Chave"), key);
    if (m_matriz.kind() == db::Kind::Standard) {
      const std::optional<QByteArray> bytes = db::legacyBytes(key);
      query.bind(QStringLiteral(":ChaveLegada"), bytes ? QVariant(*bytes) : QVariant());
    }
    query.bind(QStringLiteral(":Tipo"), kOutgoing());
    query.exec();
  }

  db::NamedDatabase& m_matriz;
  // What the head office's lines are read as: every column, bytes as bytes.
  QString m_columns;
  db::Query m_search;
  std::unique_ptr<db::Query> m_located;
  bool m_pending = false;
  std::vector<QVariant> m_keys;
  std::vector<QVariant> m_stamps;  // of m_keys, in their order
  QHash<QString, int> m_position;
  std::unique_ptr<db::Query> m_batchSearch;
  int m_batch = -1;
  std::vector<std::optional<QList<QVariantList>>> m_batchLines;
  QStringList m_heldNames;
};

}  // namespace

passes::PassResult preSalesTransfer(passes::PassContext& context) {
  passes::requireReadableStamps(context.matriz(), QStringLiteral("Pedidos"));
  db::NamedDatabase& filial = context.filial();
  // A dry run creates no table: a server may not let a transaction use a table it created.
  // Without the record table, the orders the run would transfer are remembered here instead.
  const bool recorded = !context.dryRun() || hasTransferLog(filial);
  if (recorded)
    ensureTransferLog(filial);
  else
    tryTransferLog(filial);
  QSet<QString> transferredHere;

  const QDateTime from = passes::branchMark(filial, QStringLiteral("Pedidos")).addDays(-1);
  // Every head-office read of the orders and their lines sees one state of the head office.
  db::ReadSnapshot snapshot(context.matriz());
  passes::announceTable(
      context, QStringLiteral("Pedidos"),
      passes::stampSelectionSql(QStringLiteral("COUNT(*)"), QStringLiteral("Pedidos")), from);

  OrderLines orderLines(context.matriz(), from);
  // Oldest first: orders commit a group at a time, and the next run starts from the newest stamp
  // in the branch, so a run that stops early must not have skipped older orders.
  db::Query orders(context.matriz(), passes::stampSelectionSql(context.matriz().dialect().selectAll(
                                                                   context.matriz().connection(),
                                                                   QStringLiteral("Pedidos")),
                                                               QStringLiteral("Pedidos")) +
                                         QStringLiteral(" ORDER BY Sincronizacao"));
  orders.bind(QStringLiteral(":Sincronizacao"), from);
  orders.exec();

  std::optional<db::Query> alreadyDone;
  if (recorded) {
    alreadyDone.emplace(filial, QStringLiteral("SELECT Chave FROM %1 WHERE Chave = :Chave")
                                    .arg(QLatin1String(kTransferLog)));
  }
  db::Table pedidos(filial, QStringLiteral("Pedidos"), QStringLiteral("TPedidosFilial"));
  db::Table movimento(filial, QStringLiteral("MovimentoPedidos"),
                      QStringLiteral("TMovimentoPedidosFilial"));
  db::Table transferLog(filial, QLatin1String(kTransferLog), QLatin1String(kTransferLog));
  // Unquoted names come back in upper case from some servers: the keys are matched without
  // regard to case.
  passes::RowCopy orderCopy(pedidos, {.replaced = {QStringLiteral("Chave")}});
  passes::RowCopy lineCopy(
      movimento, {.skipped = {QStringLiteral("Chave2")}, .replaced = {QStringLiteral("Chave1")}});
  SalesCounter counter(filial);
  OrderGroup group(filial, counter);

  qint64 selected = 0, transferred = 0, skipped = 0, linesCopied = 0;
  QStringList withoutKey;  // the stamps of the orders without a key
  QStringList numbered;    // in a dry run: which order would get which number
  QString firstNumber, lastNumber;
  const auto numbersGiven = [&] {
    return firstNumber == lastNumber
               ? QStringLiteral("Número dado: %1").arg(firstNumber)
               : QStringLiteral("Números dados: %1 a %2").arg(firstNumber, lastNumber);
  };
  // A stop commits the orders transferred before it.
  const auto committedSoFar = [&] {
    QString line =
        QStringLiteral("Pedidos: %1, %2, %3")
            .arg(transferredText(transferred), alreadyTransferredText(skipped),
                 passes::counted(linesCopied, QStringLiteral("item"), QStringLiteral("itens")));
    if (transferred > 0) line += QStringLiteral(" (") + numbersGiven() + u')';
    return line;
  };
  context.setCommittedSoFar(committedSoFar());
  std::optional<db::Savepoint> wholeOrder;
  try {
    while (orders.next()) {
      ++selected;
      const QVariant headOfficeKey = orders.value(QStringLiteral("Chave"));
      if (db::isNull(headOfficeKey)) {
        // Such an order has no lines to find and nothing to be recorded by, so a later run could
        // not tell it was transferred: it is named in the result instead.
        withoutKey.append(db::asString(orders.value(QStringLiteral("Sincronizacao"))));
        context.rowDone(selected);
        continue;
      }
      const QString keyText = db::asString(headOfficeKey);

      // The counter, the order, its lines and the record of the transfer commit together. Whether
      // the order went before is asked inside, under the branch's write lock: another run on this
      // branch has then either committed the order or not begun it.
      group.join();
      bool done = transferredHere.contains(keyText);
      QString differentBlanks;
      if (alreadyDone) {
        alreadyDone->bind(QStringLiteral(":Chave"), keyText);
        alreadyDone->exec();
        while (alreadyDone->next()) {
          const QString recorded = db::asString(alreadyDone->value(0));
          if (recorded == keyText)
            done = true;
          else
            differentBlanks = recorded;
        }
        alreadyDone->close();
      }
      // A server that compares text ignoring trailing blanks finds '7' for '7 ', and its record
      // table cannot hold both.
      if (!done && !differentBlanks.isNull()) {
        throw db::DbError(QStringLiteral("Filial: os pedidos '%1' e '%2' da matriz só diferem por "
                                         "brancos no fim da Chave, que a filial não distingue: o "
                                         "pedido '%2' não foi transferido. Corrija a Chave na "
                                         "matriz.")
                              .arg(differentBlanks, keyText));
      }
      if (done) {
        ++skipped;
        group.orderFinished();
        context.setCommittedSoFar(committedSoFar());
        context.rowDone(selected);
        continue;
      }
      if (group.grouped()) wholeOrder.emplace(filial, QStringLiteral("vereveda_pedido"));
      const QString number = counter.take();

      pedidos.insert();
      orderCopy.copy(orders, {number});
      pedidos.post();

      qint64 lines = 0;
      orderLines.forEach(headOfficeKey, [&](const auto&... line) {
        movimento.insert();
        lineCopy.copy(line..., {number});
        movimento.post();
        ++lines;
      });

      if (recorded) {
        transferLog.insert();
        transferLog.setValue(transferLog.fieldByName(QStringLiteral("Chave")), keyText);
        transferLog.setValue(transferLog.fieldByName(QStringLiteral("Sincronizacao")),
                             orders.value(QStringLiteral("Sincronizacao")));
        transferLog.setValue(transferLog.fieldByName(QStringLiteral("Numero")), number);
        transferLog.setValue(transferLog.fieldByName(QStringLiteral("Transferido")),
                             db::wallClock(QDateTime::currentDateTime()));
        transferLog.post();
      } else {
        requireRecordableKey(filial, keyText);
        transferredHere.insert(keyText);
      }
      if (wholeOrder) wholeOrder->release();
      wholeOrder.reset();

      ++transferred;
      linesCopied += lines;
      if (context.dryRun())
        numbered.append(QStringLiteral("Pedido '%1' da matriz: número %2").arg(keyText, number));
      if (firstNumber.isEmpty()) firstNumber = number;
      lastNumber = number;
      group.orderFinished();
      // A stop commits the group before it leaves, so this counts the group's orders too.
      context.setCommittedSoFar(committedSoFar(), transferred);
      context.rowDone(selected);
    }
    group.commit();
  } catch (...) {
    // The order in progress is undone whole, and the orders before it stay transferred. Undone
    // only in part (the connection lost, say), nothing of the group is committed. Orders that
    // commit on their own leave the order in progress alone in the transaction.
    const bool undone = group.grouped() && (!wholeOrder || wholeOrder->rollBack());
    wholeOrder.reset();
    if (undone && !filial.lost()) group.commit();
    throw;
  }
  context.tableFinished(
      {.table = QStringLiteral("Pedidos"), .selected = selected, .inserted = transferred});

  QStringList details;
  details.append(QStringLiteral("Pedidos: %1, %2, %3")
                     .arg(passes::counted(selected, QStringLiteral("selecionado"),
                                          QStringLiteral("selecionados")),
                          transferredText(transferred), alreadyTransferredText(skipped)));
  details.append(QStringLiteral("MovimentoPedidos: %1")
                     .arg(passes::counted(linesCopied, QStringLiteral("item inserido"),
                                          QStringLiteral("itens inseridos"))));
  if (transferred > 0) details.append(numbersGiven());
  if (!withoutKey.isEmpty()) {
    constexpr int kNamed = 5;
    QString stamps = withoutKey.mid(0, kNamed).join(QStringLiteral(", "));
    if (withoutKey.size() > kNamed) stamps += QStringLiteral(", …");
    details.append(
        QStringLiteral("Pedidos sem Chave na matriz, não transferidos: %1 (Sincronizacao "
                       "%2)")
            .arg(passes::countText(withoutKey.size()), stamps));
  }
  details.append(numbered);
  return {QStringLiteral("Pré vendas atualizadas com sucesso."), details};
}

}  // namespace passes
