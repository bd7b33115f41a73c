#include "db/NamedDatabase.h"

#include "db/Engine.h"
#include "db/EngineFailure.h"
#include "db/ServerCancel.h"
#include "db/embedded/EmbeddedEngine.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace db {

namespace {

// Engine errors raised so far by any database: a server lost by one may be lost by the other.
quint64 failuresSeen = 0;

// The engine's own words for an error: its database text, or the whole text when it gives none.
QString engineText(const QSqlError& error) {
  QString text = error.databaseText().trimmed();
  if (text.isEmpty()) text = error.text().trimmed();
  return text;
}

}  // namespace

NamedDatabase::NamedDatabase(QString databaseName)
    : m_databaseName(std::move(databaseName)),
      m_connectionName(QStringLiteral("vereveda-%1-%2")
                           .arg(m_databaseName, QUuid::createUuid().toString(QUuid::Id128))) {
  chooseEngine();
}

NamedDatabase::~NamedDatabase() { setConnected(false); }

void NamedDatabase::requireClosed() const {
  if (m_connected)
    throw DbError(QStringLiteral("%1: Cannot perform this operation on an open database")
                      .arg(m_databaseName));
}

void NamedDatabase::chooseEngine() {
  // Without an alias the driver is the embedded kind's, whatever its name says: the opening
  // refuses a name it does not know.
  m_engine = Engine::forDriver(m_aliasName.isEmpty() ? QStringLiteral("STANDARD") : m_aliasDriver);
}

void NamedDatabase::setDriverName(const QString& driver) {
  requireClosed();
  m_driverName = driver;
  m_aliasName.clear();
  m_aliasDriver.clear();
  chooseEngine();
}

void NamedDatabase::setAliasName(const QString& alias, const QString& driver) {
  requireClosed();
  m_aliasName = alias;
  m_aliasDriver = driver;
  m_driverName.clear();
  chooseEngine();
}

void NamedDatabase::clearParams() { m_params.clear(); }

void NamedDatabase::addParam(const QString& line) { m_params.append(line); }

QString NamedDatabase::param(const QString& name) const {
  for (const QString& line : m_params) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    if (line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
  }
  return {};
}

Kind NamedDatabase::kind() const { return m_engine->kind(); }

QString NamedDatabase::embeddedFile() const { return EmbeddedEngine::file(*this); }

QString NamedDatabase::identity() const { return m_engine->identity(*this); }

void NamedDatabase::closedAtWaitLimit() const {
  if (!m_db.isValid()) return;
  if (const auto end = endedAtWaitLimit(m_db)) failWaitLimit(end->sql, end->connectionClosed);
}

DbError NamedDatabase::failure(const QString& what, bool lost) const {
  ++failuresSeen;
  if (lost) {
    m_lost = true;
    return DbError(ErrorKind::Lost, m_databaseName,
                   QStringLiteral("a conexão com o servidor foi perdida; tente de novo quando o "
                                  "servidor voltar.\n(%1)")
                       .arg(what));
  }
  return DbError(ErrorKind::Other, m_databaseName, what);
}

void NamedDatabase::fail(const QString& what) const {
  closedAtWaitLimit();
  throw failure(what, m_connected && connectionLost(ErrorKind::Other));
}

void NamedDatabase::fail(const QSqlError& error, std::chrono::milliseconds ran) const {
  raise(error, engineText(error), ran);
}

void NamedDatabase::fail(const QString& table, const QString& what, const QSqlError& error,
                         std::chrono::milliseconds ran) const {
  closedAtWaitLimit();
  const ErrorKind kind =
      error.isValid() ? m_engine->failureKindAfter(error, ran) : ErrorKind::Other;
  if (kind == ErrorKind::Locked) {
    ++failuresSeen;
    Locked locked = Locked::outlasted(m_databaseName, what);
    locked.setTable(table);
    throw locked;
  }
  if (m_connected && kind == ErrorKind::Conflict) {
    ++failuresSeen;
    ConcurrentUpdate conflict(m_databaseName, what);
    conflict.setTable(table);
    throw conflict;
  }
  const QString placed = QStringLiteral("%1: %2").arg(table, what);
  const DbError raised = failure(placed, m_connected && connectionLost(kind));
  // A lost connection's message quotes the place with the engine's words.
  if (raised.kind() == ErrorKind::Lost) throw raised;
  DbError placedError(kind, m_databaseName, what);
  placedError.setTable(table);
  throw placedError;
}

namespace {

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

bool isNameCharacter(QChar c) { return isWordCharacter(c) || c == u'$' || c == u'.' || c == u'"'; }

// The name that starts at `from`, when one does (a letter, an underscore or a quote first).
QString nameAt(const QString& sql, qsizetype from) {
  if (from >= sql.size()) return {};
  const QChar first = sql[from];
  if (!(first.isLetter() || first == u'_' || first == u'"')) return {};
  qsizetype end = from;
  while (end < sql.size() && isNameCharacter(sql[end])) ++end;
  return sql.mid(from, end - from);
}

qsizetype skipBlanks(const QString& sql, qsizetype from) {
  while (from < sql.size() && sql[from].isSpace()) ++from;
  return from;
}

// The table a statement of ours names: after its first FROM, INTO or TABLE, or else the word
// after its verb.
QString tableOf(const QString& sql, qsizetype afterVerb) {
  for (qsizetype i = afterVerb; i < sql.size(); ++i) {
    if (i > 0 && isWordCharacter(sql[i - 1])) continue;
    for (const QLatin1String keyword :
         {QLatin1String("FROM"), QLatin1String("INTO"), QLatin1String("TABLE")}) {
      const qsizetype end = i + keyword.size();
      if (end >= sql.size() || !sql[end].isSpace()) continue;
      if (QStringView(sql).mid(i, keyword.size()).compare(keyword, Qt::CaseInsensitive) != 0)
        continue;
      if (QString name = nameAt(sql, skipBlanks(sql, end)); !name.isEmpty()) return name;
    }
  }
  return nameAt(sql, afterVerb);
}

// What a statement waited for, in the user's words, with the table it names.
QString waitedFor(const QString& sql) {
  const qsizetype start = skipBlanks(sql, 0);
  qsizetype end = start;
  while (end < sql.size() && isWordCharacter(sql[end])) ++end;
  const QString verb = sql.mid(start, end - start).toUpper();
  QString table;
  if (end > start && end < sql.size() && sql[end].isSpace())
    table = tableOf(sql, skipBlanks(sql, end));
  table.remove(u'"');
  if (const qsizetype dot = table.lastIndexOf(u'.'); dot >= 0) table = table.mid(dot + 1);
  QString what;
  if (verb == u"SELECT" || verb == u"WITH")
    what = QStringLiteral("a leitura");
  else if (verb == u"INSERT" || verb == u"UPDATE" || verb == u"DELETE" || verb == u"MERGE")
    what = QStringLiteral("a gravação");
  else if (verb == u"LOCK")
    what = QStringLiteral("a liberação");
  else if (verb == u"COMMIT")
    what = QStringLiteral("a confirmação da transação");
  else
    what = QStringLiteral("o banco de dados");
  return table.isEmpty() ? what : QStringLiteral("%1 de %2").arg(what, table);
}

}  // namespace

void NamedDatabase::failWaitLimit(const QString& sql, bool connectionClosed) const {
  ++failuresSeen;
  if (connectionClosed) m_lost = true;
  throw WaitLimit(m_databaseName,
                  QStringLiteral("nenhuma resposta em %1 segundos, esperando %2; a espera foi "
                                 "cancelada e nada foi gravado na tabela em andamento")
                      .arg(waitLimit().count())
                      .arg(waitedFor(sql)),
                  connectionClosed);
}

void NamedDatabase::failWithDriverText(const QSqlError& error) const {
  raise(error, error.text(), {});
}

void NamedDatabase::raise(const QSqlError& error, const QString& text,
                          std::chrono::milliseconds ran) const {
  closedAtWaitLimit();
  const ErrorKind kind = m_engine->failureKind(error);
  if (kind == ErrorKind::Locked) {
    ++failuresSeen;
    throw Locked::outlasted(m_databaseName, error.databaseText().trimmed());
  }
  if (m_connected && kind == ErrorKind::Conflict) {
    ++failuresSeen;
    // Firebird reports a lock wait that ran out as the same update conflict as a change committed
    // by another transaction meanwhile: a statement that waited about the whole bound (the
    // server counts it in whole seconds, ending up to one early) met a lock.
    if (m_engine->waitEndsAsConflict() && ran >= std::chrono::seconds(kBusyWaitSeconds - 1))
      throw Locked::outlasted(m_databaseName, text);
    throw ConcurrentUpdate(m_databaseName, text);
  }
  const QString what = explained(error, text);
  const DbError raised = failure(what, m_connected && connectionLost(kind));
  if (raised.kind() == ErrorKind::Other && kind != ErrorKind::Other)
    throw DbError(kind, m_databaseName, what);
  throw raised;
}

QString NamedDatabase::explained(const QSqlError& error, const QString& text) const {
  const QString location = m_engine->location(*this);
  const EngineCause cause = m_engine->cause(error, location);
  if (cause == EngineCause::Other) return text;
  // The engine's own words stay after the explanation, for support.
  return causeText(cause, m_databaseName, *m_engine, location, processUser()) +
         QStringLiteral(".\n(") + text.trimmed() + u')';
}

bool NamedDatabase::connectionLost(ErrorKind kind) const {
  if (!m_engine->onServer()) return false;
  if (kind == ErrorKind::Lost) return true;
  if (m_db.isValid() && m_engine->connectionGone(m_db)) return true;
  // Other failures can follow a lost link (a cursor the server no longer knows, say). Outside a
  // transaction, or in one that only reads, a question to the server tells; inside one that
  // writes it could disturb the transaction.
  if (m_writingTransactions > 0) return false;
  return !answers();
}

bool NamedDatabase::answers() const {
  QSqlQuery probe(m_db);
  const RunningStatement running(m_db, nullptr, m_engine->probeSql());
  return probe.exec(m_engine->probeSql());
}

void NamedDatabase::setConnected(bool connected) {
  if (connected == m_connected) return;
  if (connected) {
    openConnection();
    m_connected = true;
    return;
  }
  m_dialect.reset();
  m_lost = false;
  if (m_db.isValid()) {
    forgetConnection(m_db);
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
  }
  m_connected = false;
}

void NamedDatabase::openConnection() {
  if (const QString refusal = m_engine->refusal(*this); !refusal.isEmpty()) fail(refusal);
  m_db = m_engine->connection(*this, m_connectionName);
  // A server that does not answer is given up at the wait limit, settings included.
  bool opened = false;
  bool endedAtLimit = false;
  std::shared_ptr<LinkSockets> sockets;
  {
    const OpeningConnection opening;
    opened = m_db.open();
    if (opened) {
      m_dialect = m_engine->dialect(m_db);
      m_dialect->prepareSession(m_db, kBusyWaitSeconds);
      m_engine->prepare(m_db);
    }
    endedAtLimit = opening.timedOut();
    sockets = opening.sockets();
  }
  if (endedAtLimit) {
    const QString location = m_engine->location(*this);
    m_dialect.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    ++failuresSeen;
    throw WaitLimit(m_databaseName,
                    QStringLiteral("%1: nenhuma resposta em %2 segundos, esperando a conexão com "
                                   "o banco de dados '%3'; tente de novo quando o servidor "
                                   "responder")
                        .arg(m_databaseName)
                        .arg(waitLimit().count())
                        .arg(location));
  }
  if (!opened) {
    const QSqlError error = m_db.lastError();
    const QString text = explained(error, m_engine->openFailure(m_db, error));
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    fail(text);
  }
  watchConnection(m_db, m_engine->stop(m_db, std::move(sockets)));
  m_checkedFailures = failuresSeen;
  ++m_transactionGeneration;
}

void NamedDatabase::reopenIfLost() {
  if (!m_connected || m_openTransactions > 0 || m_checkedFailures == failuresSeen) return;
  m_checkedFailures = failuresSeen;
  dropIfGone();
}

void NamedDatabase::dropIfGone() {
  if (!m_connected || m_openTransactions > 0 || !m_engine->onServer()) return;
  // The next use opens a new connection with the settings held.
  if (m_lost || !answers()) setConnected(false);
}

void NamedDatabase::transactionBegun(bool readOnly) {
  ++m_openTransactions;
  if (!readOnly) ++m_writingTransactions;
  transactionChanged();
}

void NamedDatabase::transactionEnded(bool readOnly) {
  --m_openTransactions;
  if (!readOnly) --m_writingTransactions;
  transactionChanged();
}

void NamedDatabase::setLockWait(std::chrono::milliseconds wait) {
  // Nothing is asked of the server: this runs on the way out of an error too.
  setConnected(true);
  m_engine->setLockWait(m_db, wait);
}

QSqlDatabase& NamedDatabase::connection() {
  reopenIfLost();
  setConnected(true);
  return m_db;
}

const Dialect& NamedDatabase::dialect() {
  reopenIfLost();
  setConnected(true);
  return *m_dialect;
}

}  // namespace db
