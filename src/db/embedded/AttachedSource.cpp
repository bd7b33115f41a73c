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
constexpr auto kAsIsFunction = "vereveda_como_esta";

// What the row function needs to judge a row, and what it leaves for the caller.
struct RowJudge {
  const SqliteDialect* dialect = nullptr;
  const RowsAsIs* values = nullptr;  // null where the values are judged beside the copy
  int arguments = 0;                 // the function's: the first column, then any key column
  int keyColumn = -1;                // among the arguments
  ColumnType keyType = ColumnType::Unknown;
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

}  // namespace

// One selected column and the branch column it goes into, kept here: the judgement may still
// run on another thread while the branch table it was made from goes.
struct RowsAsIs::Column {
  ColumnType sourceType;
  ColumnInfo target;
  SqliteDialect::AsIsShortcut shortcut;
};

namespace {

// Whether the column takes the value as it is, decided at a glance for the usual values.
bool takesAsIs(const SqliteDialect& dialect, const ColumnType sourceType, const ColumnInfo& target,
               const SqliteDialect::AsIsShortcut& shortcut, sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return !target.required;
    case SQLITE_INTEGER:
      if (shortcut.integers ||
          (shortcut.numbersThatFit &&
           fitsNumericMagnitude(static_cast<double>(sqlite3_value_int64(value)), target)))
        return true;
      break;
    case SQLITE_FLOAT:
      if (shortcut.reals ||
          (shortcut.numbersThatFit && fitsNumericMagnitude(sqlite3_value_double(value), target)))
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
  return cellOf(value, cell) && dialect.takesAsIs(cell, sourceType, target);
}

// Called by the engine for each selected row with its values (or, where they are judged beside
// the copy, its first value and key); gives back the first, so that the row goes in only after
// every value of it was judged.
void judgeRow(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* judge = static_cast<RowJudge*>(sqlite3_user_data(context));
  const auto stop = [&] {
    sqlite3_result_error(context, "vereveda: linha pelo caminho geral", -1);
  };
  if (judge->generalWay || judge->thrown || count != judge->arguments) return stop();
  try {
    if (judge->values && !judge->values->takes(count, values)) {
      judge->generalWay = true;
      return stop();
    }
    ++judge->rows;
    EngineCell key;
    ColumnType keyType = ColumnType::Unknown;
    if (judge->keyColumn >= 0) {
      cellOf(values[judge->keyColumn], key);
      keyType = judge->keyType;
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

// The function of RowsAsIs::othersCondition: 1 for a row whose values go in as they are.
void rowAsIs(sqlite3_context* context, int count, sqlite3_value** values) {
  const auto* judge = static_cast<const RowsAsIs*>(sqlite3_user_data(context));
  try {
    sqlite3_result_int(context, judge->takes(count, values) ? 1 : 0);
  } catch (...) {
    sqlite3_result_int(context, 0);  // nothing may unwind through the engine
  }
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

std::shared_ptr<const RowsAsIs> RowsAsIs::of(const Query& source, Table& target) {
  if (!target.isOpen()) target.open();
  const auto* dialect = dynamic_cast<const SqliteDialect*>(&target.database().dialect());
  if (!dialect || source.fieldCount() == 0) return nullptr;
  std::shared_ptr<RowsAsIs> judge(new RowsAsIs);
  judge->m_dialect = dialect;
  // Each source column into the branch column of its name.
  std::vector<char> mapped(target.columns().size(), 0);
  for (int i = 0; i < source.fieldCount(); ++i) {
    const int field = target.fieldIndex(source.fieldName(i));
    if (field < 0 || mapped[field]) return nullptr;
    mapped[field] = 1;
    const ColumnInfo& column = target.columns()[field];
    judge->m_columns.push_back(
        {.sourceType = source.columnType(i),
         .target = column,
         .shortcut = SqliteDialect::shortcutFor(source.columnType(i), column)});
    judge->m_sourceNames.append(dialect->quotedName(source.fieldName(i)));
    judge->m_targetNames.append(dialect->quotedName(column.name));
  }
  for (qsizetype f = 0; f < target.columns().size(); ++f) {
    const ColumnInfo& column = target.columns()[f];
    if (!mapped[f] && column.required && !column.hasDefault) return nullptr;
  }
  return judge;
}

RowsAsIs::~RowsAsIs() = default;

int RowsAsIs::size() const { return static_cast<int>(m_columns.size()); }

bool RowsAsIs::takes(int count, sqlite3_value** values) const {
  if (count != size()) return false;
  for (int i = 0; i < count; ++i) {
    const Column& column = m_columns[static_cast<size_t>(i)];
    if (!takesAsIs(*m_dialect, column.sourceType, column.target, column.shortcut, values[i]))
      return false;
  }
  return true;
}

QString RowsAsIs::othersCondition() const {
  return QStringLiteral("%1(%2) = 0").arg(kAsIsFunction, m_sourceNames.join(u", "));
}

bool RowsAsIs::registerOn(sqlite3* handle) const {
  return sqlite3_create_function_v2(handle, kAsIsFunction, size(), SQLITE_UTF8,
                                    const_cast<RowsAsIs*>(this), rowAsIs, nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
}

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
  const auto* dialect = dynamic_cast<const SqliteDialect*>(&m_target.dialect());
  sqlite3* handle = SqliteDialect::handleOf(m_target.connection());
  // Anything the general way would report (a column the branch lacks, a required one left
  // empty) is left to it.
  const std::shared_ptr<const RowsAsIs> values =
      request.values ? request.values : RowsAsIs::of(source, target);
  if (!dialect || !handle || !values) return std::nullopt;

  RowJudge judge;
  judge.dialect = dialect;
  judge.check = &check;
  QStringList selected = values->sourceNames();
  QString arguments = selected.join(u", ");
  judge.arguments = values->size();
  judge.keyColumn = request.keyColumn;
  if (request.keyColumn >= 0) judge.keyType = source.columnType(request.keyColumn);
  if (request.judgedBeside) {
    // Only the first value, which the function gives back, and the key the check is asked of.
    arguments = selected[0];
    judge.arguments = 1;
    if (request.keyColumn > 0) {
      arguments += QStringLiteral(", ") + selected[request.keyColumn];
      judge.keyColumn = judge.arguments++;
    }
  } else {
    judge.values = values.get();
  }

  RowFunction function(handle, judge);
  if (!function.made()) return std::nullopt;
  selected[0] = QStringLiteral("%1(%2)").arg(kRowFunction, arguments);
  const QString sql =
      QStringLiteral("INSERT INTO main.%1 (%2) ")
          .arg(request.table, values->targetNames().join(u", ")) +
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
