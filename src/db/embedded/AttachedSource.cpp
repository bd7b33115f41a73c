#include "db/embedded/AttachedSource.h"

#include "db/DbError.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/embedded/SqliteDialect.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>

#include <sqlite3.h>

#include <exception>
#include <vector>

namespace db {

namespace {

constexpr auto kSchema = "vereveda_matriz";
constexpr auto kChoice = "vereveda_escolha";
constexpr auto kRowFunction = "vereveda_linha";

// One selected column and the branch column it goes into.
struct ColumnPair {
  ColumnType sourceType;
  const ColumnInfo* target;
  SqliteDialect::AsIsShortcut shortcut;
};

// What the row function needs to judge a row, and what it leaves for the caller.
struct RowJudge {
  const SqliteDialect* dialect = nullptr;
  std::vector<ColumnPair> columns;
  int keyColumn = -1;
  const AttachedSource::RowCheck* check = nullptr;
  qint64 rows = 0;
  bool generalWay = false;
  std::exception_ptr thrown;
};

bool cellOf(sqlite3_value* value, EngineCell& cell) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      cell.storage = EngineCell::Storage::Null;
      return true;
    case SQLITE_INTEGER:
      cell.storage = EngineCell::Storage::Integer;
      cell.integer = sqlite3_value_int64(value);
      return true;
    case SQLITE_FLOAT:
      cell.storage = EngineCell::Storage::Float;
      cell.real = sqlite3_value_double(value);
      return true;
    case SQLITE_TEXT:
      cell.storage = EngineCell::Storage::Text;
      cell.text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      cell.bytes = sqlite3_value_bytes(value);
      return true;
    default:
      return false;  // a blob takes the general way
  }
}

// Whether the column takes the value as it is, decided at a glance for the usual values.
bool takesAsIs(const RowJudge& judge, const ColumnPair& column, sqlite3_value* value) {
  const SqliteDialect::AsIsShortcut& shortcut = column.shortcut;
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return !column.target->required;
    case SQLITE_INTEGER:
      if (shortcut.integers ||
          (shortcut.numbersThatFit &&
           fitsNumericMagnitude(static_cast<double>(sqlite3_value_int64(value)), *column.target)))
        return true;
      break;
    case SQLITE_FLOAT:
      if (shortcut.reals || (shortcut.numbersThatFit &&
                             fitsNumericMagnitude(sqlite3_value_double(value), *column.target)))
        return true;
      break;
    case SQLITE_TEXT: {
      const int bytes = sqlite3_value_bytes(value);
      if (bytes <= shortcut.textBytes) return true;
      if (bytes == shortcut.storedFormBytes &&
          SqliteDialect::inStoredForm(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                      bytes))
        return true;
      break;
    }
    default:
      break;
  }
  EngineCell cell;
  return cellOf(value, cell) && judge.dialect->takesAsIs(cell, column.sourceType, *column.target);
}

// Called by the engine for each selected row with all its values; gives back the first, so that
// the row goes in only after every value of it was judged.
void judgeRow(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* judge = static_cast<RowJudge*>(sqlite3_user_data(context));
  const auto stop = [&] {
    sqlite3_result_error(context, "vereveda: linha pelo caminho geral", -1);
  };
  if (judge->generalWay || judge->thrown || count != static_cast<int>(judge->columns.size()))
    return stop();
  try {
    for (int i = 0; i < count; ++i) {
      if (!takesAsIs(*judge, judge->columns[i], values[i])) {
        judge->generalWay = true;
        return stop();
      }
    }
    ++judge->rows;
    EngineCell key;
    ColumnType keyType = ColumnType::Unknown;
    if (judge->keyColumn >= 0) {
      cellOf(values[judge->keyColumn], key);
      keyType = judge->columns[judge->keyColumn].sourceType;
    }
    if (!(*judge->check)({.cell = key, .sourceType = keyType, .dialect = *judge->dialect},
                         judge->rows)) {
      judge->generalWay = true;
      return stop();
    }
  } catch (...) {
    // Nothing may unwind through the engine.
    judge->thrown = std::current_exception();
    return stop();
  }
  sqlite3_result_value(context, values[0]);
}

// The row function, known to the connection while one copy runs.
class RowFunction {
 public:
  RowFunction(sqlite3* handle, RowJudge& judge) : m_handle(handle) {
    m_made = sqlite3_create_function_v2(handle, kRowFunction, -1, SQLITE_UTF8, &judge, judgeRow,
                                        nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~RowFunction() {
    if (m_made)
      sqlite3_create_function_v2(m_handle, kRowFunction, -1, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
  }
  RowFunction(const RowFunction&) = delete;
  RowFunction& operator=(const RowFunction&) = delete;
  bool made() const { return m_made; }

 private:
  sqlite3* m_handle;
  bool m_made = false;
};

}  // namespace

AttachedSource::AttachedSource(NamedDatabase& source, NamedDatabase& target, const QString& table)
    : m_target(target), m_table(table) {
  if (source.kind() != Kind::Standard || target.kind() != Kind::Standard) return;
  // Inside a transaction already open on the target (a dry run's), the engine would not detach
  // the source when the copy ends.
  if (target.writing()) return;
  const QString file = source.connection().databaseName();
  if (QFileInfo(file).canonicalFilePath() ==
      QFileInfo(target.connection().databaseName()).canonicalFilePath())
    return;
  if (!targetHasTable()) return;
  QSqlQuery attach(target.connection());
  m_usable = attach.prepare(QStringLiteral("ATTACH DATABASE ? AS %1").arg(kSchema)) &&
             (attach.addBindValue(file), attach.exec());
}

QString AttachedSource::sourcePrefix() { return QStringLiteral("%1.").arg(kSchema); }

bool AttachedSource::targetHasTable() {
  QSqlQuery lookup(m_target.connection());
  lookup.setForwardOnly(true);
  // Names are matched as the engine matches them: without regard to case.
  return lookup.prepare(QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE type IN "
                                       "('table', 'view') AND name = ? COLLATE NOCASE")) &&
         (lookup.addBindValue(m_table), lookup.exec()) && lookup.next();
}

void AttachedSource::confirmTarget() {
  if (m_usable && !targetHasTable())
    throw DbError(texts::tableMissing(m_target.databaseName(), m_table));
}

AttachedSource::~AttachedSource() {
  if (!m_usable || !m_target.connected()) return;
  QSqlQuery detach(m_target.connection());
  // A source left attached would answer for any name the target lacks: when the engine will
  // not detach it, the connection goes instead, and the next use opens a new one.
  if (!detach.exec(QStringLiteral("DETACH DATABASE %1").arg(kSchema))) {
    detach = QSqlQuery();
    m_target.close();
  }
}

std::optional<qint64> AttachedSource::copy(const Copy& request, Table& target,
                                           const RowCheck& check) {
  if (!m_usable || !request.source) return std::nullopt;
  const Query& source = *request.source;
  if (!target.isOpen()) target.open();
  const auto* dialect = dynamic_cast<const SqliteDialect*>(&m_target.dialect());
  sqlite3* handle = SqliteDialect::handleOf(m_target.connection());
  if (!dialect || !handle || source.fieldCount() == 0) return std::nullopt;

  // Each source column into the branch column of its name; anything the general way would
  // report (a column the branch lacks, a required one left empty) is left to it.
  RowJudge judge;
  judge.dialect = dialect;
  judge.check = &check;
  judge.keyColumn = request.keyColumn;
  std::vector<char> mapped(target.columns().size(), 0);
  QStringList sourceNames, targetNames;
  for (int i = 0; i < source.fieldCount(); ++i) {
    const int field = target.fieldIndex(source.fieldName(i));
    if (field < 0 || mapped[field]) return std::nullopt;
    mapped[field] = 1;
    const ColumnInfo& column = target.columns()[field];
    judge.columns.push_back({.sourceType = source.columnType(i),
                             .target = &column,
                             .shortcut = SqliteDialect::shortcutFor(source.columnType(i), column)});
    sourceNames.append(dialect->quotedName(source.fieldName(i)));
    targetNames.append(dialect->quotedName(target.columns()[field].name));
  }
  for (qsizetype f = 0; f < target.columns().size(); ++f) {
    const ColumnInfo& column = target.columns()[f];
    if (!mapped[f] && column.required && !column.hasDefault) return std::nullopt;
  }

  RowFunction function(handle, judge);
  if (!function.made()) return std::nullopt;
  QStringList selected = sourceNames;
  selected[0] = QStringLiteral("%1(%2)").arg(kRowFunction, sourceNames.join(u", "));
  const QString sql =
      QStringLiteral("INSERT INTO main.%1 (%2) ").arg(request.table, targetNames.join(u", ")) +
      request.selection(selected.join(u", "), QStringLiteral("%1.%2").arg(kSchema, request.table));
  try {
    Query insert(m_target, sql);
    for (const auto& [name, value] : request.bindings) insert.bind(name, value);
    insert.exec();
    return insert.numRowsAffected();
  } catch (const DbError&) {
    if (judge.thrown) std::rethrow_exception(judge.thrown);
    // An engine that ended the whole transaction over the error (a full disk) leaves nothing
    // for the general way to continue in.
    if (sqlite3_get_autocommit(handle)) throw;
    return std::nullopt;
  }
}

bool AttachedSource::readsOneState() {
  if (!m_usable) return false;
  QSqlQuery mode(m_target.connection());
  return mode.exec(QStringLiteral("PRAGMA %1.journal_mode").arg(kSchema)) && mode.next() &&
         mode.value(0).toString().compare(u"wal", Qt::CaseInsensitive) != 0;
}

AttachedChoice::AttachedChoice(AttachedSource& source, const QList<Column>& values)
    : m_source(source) {
  QStringList columns{QStringLiteral("vereveda_ordem INTEGER PRIMARY KEY"),
                      QStringLiteral("vereveda_linha INTEGER")};
  QStringList names{QStringLiteral("vereveda_linha")};
  m_placeholders.append(QStringLiteral(":vereveda_linha"));
  for (qsizetype i = 0; i < values.size(); ++i) {
    columns.append(QStringLiteral("%1 %2").arg(values[i].name, values[i].declaredType));
    names.append(values[i].name);
    m_placeholders.append(QStringLiteral(":v%1").arg(i));
  }
  NamedDatabase& target = source.target();
  execute(target, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kChoice));
  execute(target, QStringLiteral("CREATE TEMP TABLE %1 (%2)").arg(kChoice, columns.join(u", ")));
  m_insert = std::make_unique<Query>(
      target, QStringLiteral("INSERT INTO temp.%1 (%2) VALUES (%3)")
                  .arg(kChoice, names.join(u", "), m_placeholders.join(u", ")));
}

AttachedChoice::~AttachedChoice() {
  m_insert.reset();
  NamedDatabase& target = m_source.target();
  if (!target.connected()) return;
  QSqlQuery drop(target.connection());
  drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kChoice));
}

QString AttachedChoice::rowName() { return QStringLiteral("rowid"); }

void AttachedChoice::add(qint64 row, const std::vector<QVariant>& values) {
  m_insert->bind(m_placeholders[0], row);
  for (size_t i = 0; i < values.size(); ++i)
    m_insert->bind(m_placeholders[static_cast<qsizetype>(i) + 1], values[i]);
  m_insert->exec();
  ++m_size;
}

void AttachedChoice::clear() {
  execute(m_source.target(), QStringLiteral("DELETE FROM temp.%1").arg(kChoice));
  m_size = 0;
}

QString AttachedChoice::joined(const QString& table) const {
  return QStringLiteral("temp.%1 c JOIN %2.%3 s ON s.rowid = c.vereveda_linha")
      .arg(kChoice, kSchema, table);
}

QString AttachedChoice::picked() { return QStringLiteral("temp.%1 c").arg(kChoice); }

}  // namespace db
