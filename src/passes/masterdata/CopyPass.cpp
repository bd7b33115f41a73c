#include "passes/masterdata/CopyPass.h"

#include "db/ColumnChecks.h"
#include "db/DbError.h"
#include "db/KeySameness.h"
#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "db/embedded/AttachedSource.h"
#include "db/embedded/BackgroundCount.h"
#include "passes/masterdata/RowCopy.h"

#include <QSet>
#include <QSqlQuery>
#include <QThread>
#include <QVariantList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace passes {

namespace {

// The key a selected row is known by among the keys of this pass: a null key counts as the empty
// text, which its removal matches too on a text column.
// The text must not be a null QString: the driver would bind that as NULL, which matches nothing.
QVariant removalKey(const QVariant& key) {
  return db::isNull(key) ? QVariant(QStringLiteral("")) : key;
}

constexpr int kKeysPerRemoval = 200;

// How many rows copied inside the engine go between two reports to the progress.
constexpr qint64 kRowsPerReport = 256;

// The selection from the head office's table as the snapshot reads it.
QString selectionSql(const CopyPlan& plan, const db::ReadSnapshot& snapshot, const QString& what,
                     bool withNullStamps) {
  return stampSelectionSql(what, snapshot.table(plan.table), plan.strictlyAfter, withNullStamps);
}

// How often a fill that met another branch's fill of the same rows is run again. Each try waits
// for the other to end first (a server's lock wait, the embedded kind's busy wait), so the next
// one finds the rows filled; only a run of new conflicts reaches the bound.
constexpr int kFillTries = 5;

// Beside a text key in a temporary table of keys on the embedded kind, the same text as an
// older program's bytes, which that kind keeps as they came and reads as the same text.
void insertLegacyKey(db::NamedDatabase& database, std::unique_ptr<db::Query>& insert,
                     const QString& table, const QVariant& key) {
  const std::optional<QByteArray> bytes = db::legacyBytes(key);
  if (!bytes) return;
  if (!insert) {
    insert = std::make_unique<db::Query>(
        database, QStringLiteral("INSERT INTO temp.%1 (k) VALUES (CAST(:k AS TEXT))").arg(table));
  }
  insert->bind(QStringLiteral(":k"), *bytes);
  insert->exec();
}

// How a removal finds the branch rows of a selected key: by the key as the branch column holds
// it, bound with the column's type. A null key finds the rows whose key is null (and, on a text
// column, the empty text, which finds the null ones too: one key by the branch's rule); never a
// row with another key. A server that compares text ignoring trailing blanks is also asked for
// the key's length, so that 'X' and 'X ' stay two keys.
class KeyMatch {
 public:
  KeyMatch(db::NamedDatabase& filial, const CopyPlan& plan, const db::ColumnInfo* column)
      : m_filial(filial),
        m_plan(plan),
        m_column(column),
        m_rule(column ? db::KeyRule::ofBranch(filial, plan.table, *column) : db::KeyRule()) {
    const db::ColumnType type = column ? column->type : db::ColumnType::Unknown;
    m_text = type == db::ColumnType::Text || type == db::ColumnType::FixedText ||
             type == db::ColumnType::Unknown;
    m_byLength = filial.kind() == db::Kind::Interbase && type == db::ColumnType::Text &&
                 !column->fixedLength;
    m_legacy = filial.kind() == db::Kind::Standard && m_text;
  }

  const db::KeyRule& rule() const { return m_rule; }

  // The key as the branch column would hold it; nothing when the column cannot hold it, so
  // that no branch row has it.
  std::optional<QVariant> branchValue(const QVariant& key) const {
    if (!m_column) return key;
    return m_filial.dialect().toColumn(key, *m_column);
  }

  // Whether the key is the null key to the branch: null, or on a text column the empty text
  // (blanks alone, where they are no part of a key).
  bool nullKey(const QVariant& value) const {
    if (db::isNull(value)) return true;
    return m_text && m_rule.canonicalHeld(value) == m_rule.canonicalHeld(QVariant());
  }

  // The condition for one key, its values bound under ":<mark>" (and ":<mark>n").
  QString condition(const QString& mark) const {
    if (m_legacy)
      return QStringLiteral("(%1 = :%2 OR %1 = CAST(:%2b AS TEXT))").arg(m_plan.key, mark);
    if (!m_byLength) return QStringLiteral("%1 = :%2").arg(m_plan.key, mark);
    return QStringLiteral("(%1 = :%2 AND CHAR_LENGTH(%1) = :%2n)").arg(m_plan.key, mark);
  }
  void bind(db::Query& statement, const QString& mark, const QVariant& value) const {
    statement.bind(u':' + mark, value);
    // The text as an older program's bytes, which the embedded kind keeps as they came.
    if (m_legacy) {
      const std::optional<QByteArray> bytes = db::legacyBytes(value);
      statement.bind(u':' + mark + u'b', bytes ? QVariant(*bytes) : QVariant());
    }
    if (m_byLength)
      statement.bind(u':' + mark + u'n', qlonglong(db::checks::characterCount(value.toString())));
  }

  // Removes the branch rows a null key finds; answers how many.
  qint64 removeNullKeys(bool emptyTextOnly) const {
    if (emptyTextOnly && !m_text) return 0;
    QString condition = QStringLiteral("%1 = ''").arg(m_plan.key);
    if (!emptyTextOnly) {
      condition = m_text ? QStringLiteral("%1 IS NULL OR %2").arg(m_plan.key, condition)
                         : QStringLiteral("%1 IS NULL").arg(m_plan.key);
    }
    return db::execute(m_filial,
                       QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_plan.table, condition));
  }

  // Removes the branch rows of one key; answers how many.
  qint64 removeOne(const QVariant& key) {
    const std::optional<QVariant> value = branchValue(key);
    if (!value) return 0;
    if (!m_one) {
      m_one = std::make_unique<db::Query>(m_filial,
                                          QStringLiteral("DELETE FROM %1 WHERE %2")
                                              .arg(m_plan.table, condition(QStringLiteral("key"))));
    }
    bind(*m_one, QStringLiteral("key"), *value);
    m_one->exec();
    return std::max(0, m_one->numRowsAffected());
  }

 private:
  db::NamedDatabase& m_filial;
  const CopyPlan& m_plan;
  const db::ColumnInfo* m_column;
  db::KeyRule m_rule;
  bool m_text = true;
  bool m_byLength = false;
  bool m_legacy = false;
  std::unique_ptr<db::Query> m_one;
};

// The keys whose branch rows a removal took, in the branch's canonical form. Every head-office
// row of such a key that the selection did not take (an older stamp) is copied again, so that
// each such key holds all of the head office's rows once more. Which head-office rows those are
// is decided by the branch's rule, never by the head office's own comparison: their keys are
// read and judged here, and the rows are then read by their exact head-office keys. On an
// embedded head office those keys are in a temporary table of the connection it is read
// through, and one read finds the rows of them all; elsewhere they go in batches of bound
// values, each key once.
class KeysGivenBack {
 public:
  KeysGivenBack(db::NamedDatabase& reader, const QString& key)
      : m_reader(reader), m_key(key), m_keyTable(reader.kind() == db::Kind::Standard) {}

  ~KeysGivenBack() {
    if (!m_insert) return;
    m_insert.reset();
    m_legacyInsert.reset();
    QSqlQuery drop(m_reader.connection());
    drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kKeys));
  }

  KeysGivenBack(const KeysGivenBack&) = delete;
  KeysGivenBack& operator=(const KeysGivenBack&) = delete;

  // A key, in the branch's canonical form, whose removal took branch rows.
  void removed(const QString& form) { m_removed.insert(form); }

  // Reads the keys of the rows the selection left, and keeps those the branch finds equal to a
  // removed key, as the head office holds them.
  void findLeftOut(const QString& keySql, const QDateTime& from, const db::KeyRule& rule) {
    if (m_removed.isEmpty()) return;
    QVariantList found;
    {
      db::Query keys(m_reader, keySql);
      keys.bind(QStringLiteral(":Sincronizacao"), from);
      keys.exec();
      while (keys.next()) {
        const QVariant key = keys.value(0);
        const std::optional<QString> form = rule.canonical(key);
        if (form && m_removed.contains(*form)) found.append(key);
      }
    }
    for (const QVariant& key : std::as_const(found)) add(key);
  }

  bool any() const {
    return m_keyTable ? m_tableKeys || m_nullKey : m_nullKey || !m_keys.isEmpty();
  }

  // One read's condition on the key and its bound values, with the key texts it may find (empty:
  // any the condition finds). Each key is matched exactly: a server that compares texts
  // ignoring case or trailing blanks finds other keys too, which the texts leave out.
  struct Read {
    QString condition;
    QList<std::pair<QString, QVariant>> bindings;
    QSet<QString> texts;
  };
  QList<Read> reads() const {
    const QString nullCondition = QStringLiteral("%1 IS NULL").arg(m_key);
    QList<Read> all;
    if (m_keyTable) {
      QStringList conditions;
      if (m_tableKeys) {
        conditions.append(
            QStringLiteral("(%1 COLLATE BINARY) IN (SELECT k FROM temp.%2)").arg(m_key, kKeys));
      }
      if (m_nullKey) conditions.append(nullCondition);
      all.append({u'(' + conditions.join(QStringLiteral(" OR ")) + u')', {}, {}});
      return all;
    }
    for (qsizetype from = 0; from < m_keys.size(); from += kKeysPerRemoval) {
      Read read;
      QStringList conditions;
      for (qsizetype i = from; i < std::min(from + kKeysPerRemoval, m_keys.size()); ++i) {
        const QString mark = QStringLiteral(":g%1").arg(i - from);
        conditions.append(QStringLiteral("%1 = %2").arg(m_key, mark));
        read.bindings.append({mark, m_keys[i]});
        read.texts.insert(db::asString(m_keys[i]));
      }
      read.condition = u'(' + conditions.join(QStringLiteral(" OR ")) + u')';
      all.append(read);
    }
    if (m_nullKey) all.append({u'(' + nullCondition + u')', {}, {}});
    return all;
  }

 private:
  static constexpr auto kKeys = "vereveda_chaves_devolvidas";

  // A key as the head office holds it.
  void add(const QVariant& key) {
    if (db::isNull(key)) {
      m_nullKey = true;
      return;
    }
    if (m_keyTable) {
      if (!m_insert) {
        db::execute(m_reader, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (k)").arg(kKeys));
        db::execute(m_reader, QStringLiteral("DELETE FROM temp.%1").arg(kKeys));
        m_insert = std::make_unique<db::Query>(
            m_reader, QStringLiteral("INSERT INTO temp.%1 (k) VALUES (:k)").arg(kKeys));
      }
      insertLegacyKey(m_reader, m_legacyInsert, QLatin1String(kKeys), key);
      m_insert->bind(QStringLiteral(":k"), key);
      m_insert->exec();
      m_tableKeys = true;
      return;
    }
    const QString text = QString::number(key.typeId()) + u':' + db::asString(key);
    if (m_texts.contains(text)) return;
    m_texts.insert(text);
    m_keys.append(key);
  }

  db::NamedDatabase& m_reader;
  const QString m_key;
  const bool m_keyTable;
  QSet<QString> m_removed;
  std::unique_ptr<db::Query> m_insert;
  std::unique_ptr<db::Query> m_legacyInsert;
  bool m_tableKeys = false;
  bool m_nullKey = false;
  QSet<QString> m_texts;
  QVariantList m_keys;
};

// Removes the branch rows whose key is one of a set of keys without searching the branch table
// once per key. On the embedded kind the keys go into a temporary table of the connection and
// one statement removes them all: one pass over the branch table (or its index) whatever the
// number of keys. Elsewhere they go in batches of bound values.
class KeySetRemoval {
 public:
  // givenBack, when given, is told the keys whose removal took branch rows: those of a batch
  // that removed any, or all of them when the one removal did.
  KeySetRemoval(db::NamedDatabase& filial, const CopyPlan& plan, const KeyMatch& match,
                KeysGivenBack* givenBack)
      : m_filial(filial),
        m_plan(plan),
        m_match(match),
        m_givenBack(givenBack),
        m_keyTable(filial.kind() == db::Kind::Standard) {
    if (m_keyTable) {
      // No declared type: the keys keep the type the branch column gives them and are compared
      // as in "key = :value".
      db::execute(m_filial, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (k)").arg(kKeys));
      db::execute(m_filial, QStringLiteral("DELETE FROM temp.%1").arg(kKeys));
      m_insert = std::make_unique<db::Query>(
          m_filial, QStringLiteral("INSERT INTO temp.%1 (k) VALUES (:k)").arg(kKeys));
    }
  }

  ~KeySetRemoval() {
    if (m_keyTable) {
      m_insert.reset();
      m_legacy.reset();
      QSqlQuery drop(m_filial.connection());
      drop.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(kKeys));
    }
  }

  KeySetRemoval(const KeySetRemoval&) = delete;
  KeySetRemoval& operator=(const KeySetRemoval&) = delete;

  void add(const QVariant& key) {
    const std::optional<QVariant> value =
        db::isNull(key) ? std::optional<QVariant>(QVariant()) : m_match.branchValue(key);
    if (!value) return;
    if (m_match.nullKey(*value)) {
      m_nullKey = true;
      return;
    }
    ++m_count;
    if (m_givenBack) m_forms.append(m_match.rule().canonicalHeld(*value));
    if (m_keyTable) {
      m_insert->bind(QStringLiteral(":k"), *value);
      m_insert->exec();
      insertLegacyKey(m_filial, m_legacy, QLatin1String(kKeys), *value);
      return;
    }
    m_keys.append(*value);
    if (m_keys.size() == kKeysPerRemoval) flushBatch();
  }

  // Runs what is left; answers how many branch rows were removed in all.
  qint64 flush() {
    if (m_keyTable) {
      qint64 removed = 0;
      if (m_count > 0) {
        removed = db::execute(m_filial,
                              QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT k FROM temp.%3)")
                                  .arg(m_plan.table, m_plan.key, kKeys));
      }
      m_count = 0;
      taken(removed);
      db::execute(m_filial, QStringLiteral("DELETE FROM temp.%1").arg(kKeys));
    } else if (!m_keys.isEmpty()) {
      flushBatch();
    }
    if (m_nullKey) {
      const qint64 removed = m_match.removeNullKeys(false);
      m_removed += removed;
      if (m_givenBack && removed > 0)
        m_givenBack->removed(m_match.rule().canonicalHeld(QVariant()));
    }
    m_nullKey = false;
    return m_removed;
  }

 private:
  static constexpr auto kKeys = "vereveda_chaves_removidas";

  static QString mark(qsizetype i) { return QStringLiteral("k%1").arg(i); }

  QString batchSql(qsizetype count) const {
    QStringList conditions;
    for (qsizetype i = 0; i < count; ++i) conditions.append(m_match.condition(mark(i)));
    return QStringLiteral("DELETE FROM %1 WHERE %2")
        .arg(m_plan.table, conditions.join(QStringLiteral(" OR ")));
  }

  void flushBatch() {
    // The prepared statement for a full batch is kept; a short last batch gets its own.
    std::unique_ptr<db::Query> statement;
    db::Query* target = m_full.get();
    if (!target || m_keys.size() != kKeysPerRemoval) {
      statement = std::make_unique<db::Query>(m_filial, batchSql(m_keys.size()));
      target = statement.get();
    }
    for (qsizetype i = 0; i < m_keys.size(); ++i) m_match.bind(*target, mark(i), m_keys[i]);
    target->exec();
    taken(std::max(0, target->numRowsAffected()));
    if (statement && m_keys.size() == kKeysPerRemoval) m_full = std::move(statement);
    m_keys.clear();
  }

  // Counts the rows the removal of the keys held took, and lets their keys go.
  void taken(qint64 removed) {
    m_removed += removed;
    if (m_givenBack && removed > 0)
      for (const QString& form : std::as_const(m_forms)) m_givenBack->removed(form);
    m_forms.clear();
  }

  db::NamedDatabase& m_filial;
  const CopyPlan& m_plan;
  const KeyMatch& m_match;
  KeysGivenBack* m_givenBack;
  const bool m_keyTable;
  QStringList m_forms;  // of the keys held, for givenBack
  std::unique_ptr<db::Query> m_insert;
  std::unique_ptr<db::Query> m_legacy;
  qint64 m_count = 0;
  bool m_nullKey = false;
  QVariantList m_keys;
  std::unique_ptr<db::Query> m_full;
  qint64 m_removed = 0;
};

// A key's fingerprint, and its value when it is a number.
struct KeyPrint {
  quint64 fingerprint = 0;
  std::optional<double> number;
};

// A number's fingerprint: each step can be undone (numberOf), so two different numbers never
// share one.
KeyPrint numberPrint(double number) {
  if (number == 0) number = 0.0;  // -0 is 0
  quint64 bits = 0;
  std::memcpy(&bits, &number, sizeof bits);
  bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ULL;
  bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebULL;
  return {bits ^ (bits >> 31), number};
}

// The number whose fingerprint this is, as its bits.
quint64 numberOf(quint64 fingerprint) {
  quint64 bits = fingerprint ^ (fingerprint >> 31) ^ (fingerprint >> 62);
  bits *= 0x319642b2d24d8ec3ULL;
  bits ^= (bits >> 27) ^ (bits >> 54);
  bits *= 0x96de1b173f119089ULL;
  return bits ^ (bits >> 30) ^ (bits >> 60);
}

// A fingerprint of a key that two keys the engine finds equal always share, whatever the
// column's type or collation (numbers by value, text without regard to case, accents and
// surrounding blanks). Different keys may share one too: it only tells when an exact removal
// may be needed.
KeyPrint keyPrint(const QVariant& key) {
  QString text = db::asString(key).trimmed();
  // Numbers by their value; whole numbers of up to 15 digits, the usual keys, are read here.
  std::optional<double> number;
  if (!text.isEmpty() && text.size() <= 15) {
    qint64 whole = 0;
    bool digits = true;
    for (QChar c : std::as_const(text)) {
      if (c < u'0' || c > u'9') {
        digits = false;
        break;
      }
      whole = whole * 10 + (c.unicode() - u'0');
    }
    if (digits) number = static_cast<double>(whole);
  }
  if (!number) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok && std::isfinite(value)) number = value;
  }
  if (number) return numberPrint(*number);
  bool ascii = true;
  for (QChar c : std::as_const(text)) {
    if (c.unicode() > 0x7f) {
      ascii = false;
      break;
    }
  }
  if (!ascii) {
    QString plain;
    for (QChar c : text.normalized(QString::NormalizationForm_D))
      if (c.category() != QChar::Mark_NonSpacing) plain.append(c);
    text = plain;
  }
  return {qHash(text.toCaseFolded(), 2U), std::nullopt};
}

// The same for a key the engine holds, read from its bytes for the usual keys (whole numbers,
// or texts of up to 15 digits), so that those are not made values first.
KeyPrint keyPrint(const db::AttachedSource::RowKey& key) {
  const db::EngineCell& cell = key.cell;
  const bool plain =
      key.sourceType != db::ColumnType::Boolean && key.sourceType != db::ColumnType::Date &&
      key.sourceType != db::ColumnType::DateTime && key.sourceType != db::ColumnType::Time;
  constexpr qint64 kDigits15 = 999'999'999'999'999;
  if (plain && cell.storage == db::EngineCell::Storage::Integer && cell.integer >= -kDigits15 &&
      cell.integer <= kDigits15)
    return numberPrint(static_cast<double>(cell.integer));
  if (plain && cell.storage == db::EngineCell::Storage::Text && cell.bytes >= 1 &&
      cell.bytes <= 15) {
    qint64 whole = 0;
    bool digits = true;
    for (int i = 0; i < cell.bytes && digits; ++i) {
      digits = cell.text[i] >= '0' && cell.text[i] <= '9';
      whole = whole * 10 + (cell.text[i] - '0');
    }
    if (digits) return numberPrint(static_cast<double>(whole));
  }
  return keyPrint(removalKey(key.value()));
}

// A set of fingerprints in one flat array, so that a million keys take a few megabytes.
class FingerprintSet {
 public:
  // Answers whether it was there already.
  bool insert(quint64 value) {
    if (value == 0) value = 1;
    if ((m_size + 1) * 2 > m_slots.size()) grow();
    const size_t mask = m_slots.size() - 1;
    for (size_t i = value & mask;; i = (i + 1) & mask) {
      if (m_slots[i] == value) return true;
      if (m_slots[i] == 0) {
        m_slots[i] = value;
        ++m_size;
        return false;
      }
    }
  }

  bool contains(quint64 value) const {
    if (value == 0) value = 1;
    if (m_slots.empty()) return false;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = value & mask;; i = (i + 1) & mask) {
      if (m_slots[i] == value) return true;
      if (m_slots[i] == 0) return false;
    }
  }

 private:
  void grow() {
    const size_t capacity = std::max<size_t>(1024, m_slots.size() * 2);
    std::vector<quint64> old = std::exchange(m_slots, std::vector<quint64>(capacity));
    m_size = 0;
    for (quint64 value : old)
      if (value) insert(value);
  }

  std::vector<quint64> m_slots;
  size_t m_size = 0;
};

// The keys inserted so far in one table's copy. Keys that come as numbers in increasing order
// (the usual order of a numbered catalogue) cannot repeat one another and never share a
// fingerprint: they are only listed, in order, without a lookup each; the other keys go into a
// set of fingerprints, and one of them repeats a listed number only when the number its
// fingerprint is made from is in the list.
class InsertedKeys {
 public:
  explicit InsertedKeys(qint64 expected) { m_numbers.reserve(std::max<qint64>(expected, 0)); }

  // Adds a key; answers whether a key with its fingerprint was inserted before.
  bool insert(const KeyPrint& key) {
    // The set takes 0 for 1: those two go into it.
    if (key.number && key.fingerprint > 1 &&
        (m_numbers.empty() || *key.number > m_numbers.back())) {
      // Nothing in the set can be this key: the numbers there are no larger than one listed
      // before (or have the fingerprints 0 and 1), and a key that is not a number is never
      // equal to one. Only a chance likeness of fingerprints could be found there.
      m_numbers.push_back(*key.number);
      return false;
    }
    const bool repeated = m_others.insert(key.fingerprint);
    return repeated || listed(key.fingerprint);
  }

 private:
  bool listed(quint64 fingerprint) const {
    const quint64 bits = numberOf(fingerprint);
    double number = 0;
    std::memcpy(&number, &bits, sizeof number);
    if (std::isnan(number)) return false;
    const auto at = std::lower_bound(m_numbers.begin(), m_numbers.end(), number);
    if (at == m_numbers.end()) return false;
    quint64 found = 0;
    std::memcpy(&found, &*at, sizeof found);
    return found == bits;
  }

  std::vector<double> m_numbers;
  FingerprintSet m_others;
};

bool tableIsEmpty(db::NamedDatabase& database, const QString& table) {
  // Only the first row is fetched.
  db::Query any(database, QStringLiteral("SELECT 1 FROM %1").arg(table));
  any.exec();
  return !any.next();
}

}  // namespace

namespace {

// A row's stamp selects it; in a dry run a null stamp does too, when the fill's would.
QString stampCondition(bool strictlyAfter, bool withNullStamps) {
  const QString condition = QStringLiteral("Sincronizacao %1 :Sincronizacao")
                                .arg(strictlyAfter ? QStringLiteral(">") : QStringLiteral(">="));
  return withNullStamps ? QStringLiteral("(%1 OR Sincronizacao IS NULL)").arg(condition)
                        : condition;
}

// The rows that stampCondition leaves out: the stamp is earlier, or null where the selection
// does not take null stamps.
QString unselectedCondition(bool strictlyAfter, bool withNullStamps) {
  const QString condition = QStringLiteral("Sincronizacao %1 :Sincronizacao")
                                .arg(strictlyAfter ? QStringLiteral("<=") : QStringLiteral("<"));
  return withNullStamps ? condition
                        : QStringLiteral("(%1 OR Sincronizacao IS NULL)").arg(condition);
}

}  // namespace

QString stampSelectionSql(const QString& what, const QString& table, bool strictlyAfter,
                          bool withNullStamps) {
  return QStringLiteral("SELECT %1 FROM %2 WHERE %3")
      .arg(what, table, stampCondition(strictlyAfter, withNullStamps));
}

QString stampLeftOutSql(const QString& what, const QString& table, const QString& condition,
                        bool strictlyAfter, bool withNullStamps) {
  return QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4")
      .arg(what, table, unselectedCondition(strictlyAfter, withNullStamps), condition);
}

void announceTable(PassContext& context, const QString& table, const QString& countSql,
                   const QDateTime& from) {
  announceTable(context, context.matriz(), table, countSql, from);
}

void announceTable(PassContext& context, db::NamedDatabase& reader, const QString& table,
                   const QString& countSql, const QDateTime& from) {
  qint64 total = -1;
  if (context.wantsTotals()) {
    db::Query count(reader, countSql);
    count.bind(QStringLiteral(":Sincronizacao"), from);
    count.exec();
    total = count.next() ? db::asInteger(count.value(0)) : 0;
  }
  context.tableStarted(table, total);
}

QDateTime stampFillValue() { return db::makeDateTime(QDate(1980, 1, 1)); }

QDateTime emptyMark() { return db::makeDateTime(QDate(1979, 1, 1)); }

bool hasNullStamp(db::NamedDatabase& matriz, const QString& table) {
  // Only the first row is fetched.
  db::Query any(matriz, QStringLiteral("SELECT 1 FROM %1 WHERE Sincronizacao IS NULL").arg(table));
  any.exec();
  return any.next();
}

namespace {

void fillNullStamps(db::NamedDatabase& matriz, const QString& table) {
  for (int tries = 1;; ++tries) {
    try {
      // One statement, its own transaction.
      db::execute(matriz,
                  QStringLiteral("UPDATE %1 SET Sincronizacao = :fill WHERE Sincronizacao IS NULL")
                      .arg(table),
                  {{QStringLiteral(":fill"), stampFillValue()}});
      return;
    } catch (const db::ConcurrentUpdate&) {
      // Another branch is filling the same rows; a new transaction sees them filled once it ends.
      if (tries == kFillTries) throw;
      QThread::msleep(50 * tries);
    }
  }
}

}  // namespace

void fillStamps(PassContext& context, const QString& table) {
  if (context.dryRun()) return;
  // Most runs find nothing to fill: the question takes no write lock, so that branches running
  // at once against one head office only read it.
  if (hasNullStamp(context.matriz(), table)) fillNullStamps(context.matriz(), table);
}

bool nullStampsSelected(const PassContext& context, const QDateTime& from, bool strictlyAfter) {
  if (!context.dryRun()) return false;
  return strictlyAfter ? stampFillValue() > from : stampFillValue() >= from;
}

QDateTime branchMark(db::NamedDatabase& filial, const QString& table) {
  db::Query mark(filial,
                 QStringLiteral("SELECT MAX(Sincronizacao) Sincronizacao FROM %1").arg(table));
  mark.exec();
  const QVariant value = mark.next() ? mark.value(0) : QVariant();
  return db::isNull(value) ? emptyMark() : db::asDateTime(value);
}

namespace {

// The embedded kind keeps whatever a program writes; the selection compares stamps as text in
// the stored form, so any other stamp would silently never be selected.
const char* const kUnreadableStamp = "vereveda_data_fora_da_forma(Sincronizacao) = 1";

void refuseUnreadableStamps(db::NamedDatabase& matriz, const QString& table, qlonglong count) {
  if (count == 0) return;
  matriz.fail(QStringLiteral("%1.Sincronizacao: %2 linha(s) com uma data que não pode ser lida "
                             "(não está na forma aaaa-mm-dd hh:mm:ss). Nada foi copiado desta "
                             "tabela; corrija essas datas na matriz.")
                  .arg(table)
                  .arg(count));
}

}  // namespace

void requireReadableStamps(db::NamedDatabase& matriz, const QString& table) {
  if (matriz.kind() != db::Kind::Standard) return;
  db::Query unreadable(matriz, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                                   .arg(table, QLatin1String(kUnreadableStamp)));
  unreadable.exec();
  refuseUnreadableStamps(matriz, table, unreadable.next() ? db::asInteger(unreadable.value(0)) : 0);
}

namespace {

std::optional<TableStats> copyRows(PassContext& context, const CopyPlan& plan, bool fillFound);

// Thrown out of the engine's copy when the count beside it found null stamps to fill first.
struct FillFirst {};

}  // namespace

TableStats copyTable(PassContext& context, const CopyPlan& plan) {
  context.tableBegun(plan.table);
  try {
    if (std::optional<TableStats> stats = copyRows(context, plan, plan.fillFoundStamps))
      return *stats;
    // Nothing of the attempt is left; the rows are read again once their stamps are filled.
    fillNullStamps(context.matriz(), plan.table);
    return *copyRows(context, plan, false);
  } catch (const db::Locked& error) {
    // A branch lock that outlasted the wait: the table it held up is named.
    const QString database = context.filial().databaseName() + QStringLiteral(": ");
    if (error.databaseName() != context.filial().databaseName() ||
        !error.text().startsWith(database))
      throw;
    throw db::Locked(error.databaseName(), database + plan.table + QStringLiteral(": ") +
                                               error.text().mid(database.size()));
  }
}

void copyTables(PassContext& context, const QList<CopyPlan>& plans) {
  const bool embedded = context.matriz().kind() == db::Kind::Standard;
  for (qsizetype i = embedded ? 1 : 0; i < plans.size(); ++i) fillStamps(context, plans[i].table);
  for (qsizetype i = 0; i < plans.size(); ++i) {
    CopyPlan plan = plans[i];
    plan.fillFoundStamps = embedded && i == 0;
    copyTable(context, plan);
  }
}

namespace {

// Answers nothing, having undone all it did, when it found null stamps to fill first.
std::optional<TableStats> copyRows(PassContext& context, const CopyPlan& plan, bool fillFound) {
  TableStats stats;
  stats.table = plan.table;
  db::NamedDatabase& filial = context.filial();
  const bool embeddedHeadOffice = context.matriz().kind() == db::Kind::Standard;
  // A head office without the table or its stamp fails on its own connection, in its own words,
  // before the count below reads it through the branch's.
  if (embeddedHeadOffice) {
    db::Query names(context.matriz(),
                    QStringLiteral("SELECT Sincronizacao FROM %1 LIMIT 0").arg(plan.table));
    names.exec();
  }

  // Attached before the transaction begins, as the engine requires; detached after it ends.
  db::AttachedSource attached(context.matriz(), filial, plan.table);
  // The branch's transaction write-locks the branch alone: an attached head office is only read.
  // A server branch's table is held against another copy into it until the end.
  std::optional<db::Transaction> transaction;
  if (attached.usable() || filial.kind() != db::Kind::Standard)
    transaction.emplace(filial, plan.table);
  else
    transaction.emplace(filial);
  attached.confirmTarget();
  if (plan.emptyFirst)
    stats.removed += db::execute(filial, QStringLiteral("DELETE FROM %1").arg(plan.table));

  const QDateTime from = branchMark(filial, plan.table).addDays(-1);
  const bool nulls = nullStampsSelected(context, from, plan.strictlyAfter);
  // Nothing to remove from an empty branch table: the keys are not even collected.
  const bool branchEmpty = tableIsEmpty(filial, plan.table);

  // An embedded head office's selection is counted, its stamps checked and null ones found in
  // one read of the whole table, before anything is committed: a reload must not empty the
  // branch of rows it cannot put back. Into an empty branch table, whose rows go inside the
  // engine, that read runs beside the copy, on the same state of the head office; the table is
  // announced once it ends.
  const auto countSql = [&](const QString& table) {
    return QStringLiteral(
               "SELECT COUNT(CASE WHEN %1 THEN 1 END), COUNT(CASE WHEN %2 THEN 1 END), "
               "COUNT(CASE WHEN Sincronizacao IS NULL THEN 1 END) FROM %3")
        .arg(stampCondition(plan.strictlyAfter, nulls), QLatin1String(kUnreadableStamp), table);
  };
  std::optional<db::BackgroundCount> counting;
  if (embeddedHeadOffice && attached.usable() && branchEmpty)
    counting.emplace(context.matriz(), countSql(plan.table),
                     QList<std::pair<QString, QVariant>>{{QStringLiteral(":Sincronizacao"), from}});

  // Every head-office read of the table from here on sees one state of the head office.
  std::optional<db::ReadSnapshot> snapshot;
  if (attached.usable())
    snapshot.emplace(context.matriz(), attached);
  else
    snapshot.emplace(context.matriz());
  db::NamedDatabase& matriz = snapshot->reader();

  qint64 selected = -1;  // when counted
  bool announced = false;
  // Answers false, announcing nothing, when null stamps must be filled first.
  const auto announce = [&](qint64 rows, qint64 unreadable, qint64 nullStamps) {
    if (fillFound && nullStamps > 0 && !context.dryRun()) return false;
    refuseUnreadableStamps(context.matriz(), plan.table, unreadable);
    selected = rows;
    announced = true;
    context.tableStarted(plan.table, context.wantsTotals() ? selected : -1);
    return true;
  };
  // The count on the snapshot's own connection, which reports a failure in its own words.
  const auto countHere = [&] {
    db::Query count(matriz, countSql(snapshot->table(plan.table)));
    count.bind(QStringLiteral(":Sincronizacao"), from);
    count.exec();
    const bool answered = count.next();
    const std::array<qint64, 3> counts{answered ? db::asInteger(count.value(0)) : 0,
                                       answered ? db::asInteger(count.value(1)) : 0,
                                       answered ? db::asInteger(count.value(2)) : 0};
    count.close();
    return announce(counts[0], counts[1], counts[2]);
  };
  // Waits for the count beside the copy; answers nothing when it could not be had (the engine
  // failed or was stopped).
  const auto countBeside = [&]() -> std::optional<bool> {
    const std::optional<std::vector<qint64>> counts = counting->result();
    if (!counts || counts->size() != 3) return std::nullopt;
    return announce((*counts)[0], (*counts)[1], (*counts)[2]);
  };
  if (counting && counting->usable()) {
    counting->start();
  } else if (embeddedHeadOffice) {
    counting.reset();
    if (!countHere()) return std::nullopt;
  } else {
    announceTable(context, matriz, plan.table,
                  selectionSql(plan, *snapshot, QStringLiteral("COUNT(*)"), nulls), from);
    announced = true;
  }

  db::Query selection(
      matriz, selectionSql(plan, *snapshot,
                           matriz.dialect().selectAll(matriz.connection(), plan.table), nulls));
  selection.bind(QStringLiteral(":Sincronizacao"), from);
  selection.exec();
  const int keyField = selection.fieldIndex(plan.key);
  // A head office without the key column fails on its first selected row, as a field lookup.
  const auto keyOf = [&] {
    return keyField >= 0 ? selection.value(keyField) : selection.value(plan.key);
  };

  db::Table target(filial, plan.table, plan.tableObject);
  target.writeInBatches();
  RowCopy rowCopy(target);
  const auto insertRow = [&](const db::Query& source) {
    target.insert();
    rowCopy.copy(source);
    target.post();
    ++stats.inserted;
    context.rowDone(stats.inserted);
  };

  target.open();
  const int branchKey = target.fieldIndex(plan.key);
  KeyMatch match(filial, plan, branchKey >= 0 ? &target.columns()[branchKey] : nullptr);
  KeysGivenBack givenBack(matriz, plan.key);
  KeySetRemoval removal(filial, plan, match, plan.rowByRow ? nullptr : &givenBack);
  FingerprintSet collected;
  if (!branchEmpty && keyField >= 0) {
    db::Query keys(matriz, selectionSql(plan, *snapshot, plan.key, nulls));
    keys.bind(QStringLiteral(":Sincronizacao"), from);
    keys.exec();
    while (keys.next()) {
      const QVariant key = keys.value(0);
      removal.add(key);
      if (plan.rowByRow) collected.insert(keyPrint(removalKey(key)).fingerprint);
      // Lets the progress repaint and a stop be asked for while the keys are gathered.
      context.rowDone(0);
    }
    stats.removed += removal.flush();
  }

  // A key whose branch rows the removal took holds all of the head office's rows again: those of
  // it the selection leaves (an older stamp) are read too.
  // Which of them the branch finds equal to a removed key is the branch's rule to say.
  givenBack.findLeftOut(stampLeftOutSql(plan.key, snapshot->table(plan.table),
                                        QStringLiteral("1 = 1"), plan.strictlyAfter, nulls),
                        from, match.rule());
  QList<KeysGivenBack::Read> givenBackReads;
  if (givenBack.any()) givenBackReads = givenBack.reads();

  if (keyField >= 0 && attached.usable()) {
    // Between two embedded databases the rows go inside the engine, in one statement. Row by
    // row is the same as all at once while no key repeats one inserted before it or is one the
    // key reading above did not see; any other row sends the table the general way below.
    // The rows of the keys given back go in the same statement, the head office read once.
    // The selection reads through the same connection; no statement of it may be running
    // while the engine's row function is made and dropped.
    selection.close();
    const QString givenBackKeys =
        givenBackReads.isEmpty() ? QString() : givenBackReads.front().condition;
    InsertedKeys inserted(plan.rowByRow ? selected : 0);
    const auto rowCheck = [&](const db::AttachedSource::RowKey& key, qint64 rows) {
      if (plan.rowByRow) {
        const KeyPrint print = keyPrint(key);
        if (inserted.insert(print) || (!branchEmpty && !collected.contains(print.fingerprint)))
          return false;
      }
      // The first row, then every few hundred: a stop is still seen within a millisecond or so.
      if (rows != 1 && rows % kRowsPerReport != 0) return true;
      // Progress is told once the table is announced; a stop asked for before waits for that.
      // A count that failed beside the copy is made again once the copy's statement has ended.
      if (!announced && (counting->ready() || context.stopAsked())) {
        if (const std::optional<bool> counted = countBeside(); counted && !*counted)
          throw FillFirst();
      }
      if (announced) context.rowDone(rows);
      return true;
    };
    std::optional<qint64> rows;
    try {
      rows = attached.copy(
          {.table = plan.table,
           .selection =
               [&](const QString& columns, const QString& table) {
                 if (givenBackKeys.isEmpty())
                   return stampSelectionSql(columns, table, plan.strictlyAfter, nulls);
                 return QStringLiteral("SELECT %1 FROM %2 WHERE %3 OR %4")
                     .arg(columns, table, stampCondition(plan.strictlyAfter, nulls), givenBackKeys);
               },
           .bindings = {{QStringLiteral(":Sincronizacao"), from}},
           .source = &selection,
           .keyColumn = plan.rowByRow ? keyField : -1},
          target, rowCheck);
    } catch (const FillFirst&) {
      return std::nullopt;
    }
    if (rows) {
      stats.selected = stats.inserted = *rows;
      stats.inEngine = true;
      givenBackReads.clear();
    } else {
      selection.exec();
    }
  }
  if (!announced) {
    std::optional<bool> counted = countBeside();
    if (!counted) counted = countHere();
    if (!*counted) return std::nullopt;
  }

  if (stats.inEngine) {
    // Every selected row went in inside the engine. The last of them are told too, and a stop
    // asked for meanwhile is seen.
    context.rowDone(stats.inserted);
  } else if (plan.rowByRow) {
    // Row by row, each row's removal takes every earlier branch row with its key: the copies
    // that were there are gone already, so a removal is left to run only for a key that may
    // repeat one inserted earlier in this pass, or that the key reading above did not see.
    // Rows with a null key are all kept: the null keys the branch had before are gone already,
    // so a null key's removal here only takes the empty text.
    InsertedKeys inserted(0);
    while (selection.next()) {
      ++stats.selected;
      const QVariant key = keyOf();
      const KeyPrint print = keyPrint(removalKey(key));
      const bool repeated = inserted.insert(print);
      if (repeated || (!branchEmpty && !collected.contains(print.fingerprint))) {
        target.flush();
        stats.removed += db::isNull(key) ? match.removeNullKeys(true) : match.removeOne(key);
      }
      insertRow(selection);
    }
  } else {
    // All removals before any insertion: a key selected twice must not remove its own fresh
    // copy.
    while (selection.next()) {
      ++stats.selected;
      if (keyField < 0) keyOf();
      insertRow(selection);
    }
  }
  selection.close();

  for (const KeysGivenBack::Read& read : std::as_const(givenBackReads)) {
    db::Query rows(
        matriz,
        stampLeftOutSql(matriz.dialect().selectAll(matriz.connection(), plan.table),
                        snapshot->table(plan.table), read.condition, plan.strictlyAfter, nulls));
    rows.bind(QStringLiteral(":Sincronizacao"), from);
    for (const auto& [name, value] : read.bindings) rows.bind(name, value);
    rows.exec();
    // A server that compares texts ignoring trailing blanks or case finds other keys too.
    const int rowKey = rows.fieldIndex(plan.key);
    while (rows.next()) {
      if (!read.texts.isEmpty() && !read.texts.contains(db::asString(rows.value(rowKey)))) continue;
      ++stats.selected;
      insertRow(rows);
    }
  }
  target.flush();
  snapshot->end();
  transaction->commit();
  context.tableFinished(stats);
  return stats;
}

}  // namespace

}  // namespace passes
