#include "passes/receivables/ReceivablesTransfer.h"

#include "db/ColumnChecks.h"
#include "db/Engine.h"
#include "db/KeySameness.h"
#include "db/Query.h"
#include "db/ReadSnapshot.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/masterdata/RowCopy.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace passes {

namespace {

const QString kTable = QStringLiteral("CAReceber");

// Removes the earlier marked copies of head-office receivables, matched on issue date, "Chave"
// and "Cliente" as the branch holds them: each value is first converted as its copy is, so a
// date-time meeting a DATE column, or a date meeting a date-time column, still finds its copy.
// A null matches a null, so a row selected again never leaves a second copy.
// Two identities are one when the branch finds them equal (its columns' types, collations and
// blank rules): the head office's rows of an identity whose removal took copies that the
// selection left are copied again, so that none is lost.
class MarkedCopyRemoval {
 public:
  using Identity = std::array<QVariant, 3>;

  MarkedCopyRemoval(db::NamedDatabase& filial, db::Table& target)
      : m_filial(filial), m_target(target) {
    m_target.open();
    for (size_t i = 0; i < kColumns.size(); ++i) {
      m_fields[i] = m_target.fieldIndex(QLatin1String(kColumns[i]));
      if (m_fields[i] >= 0) {
        m_rules[i] = db::KeyRule::ofBranch(m_filial, kTable, m_target.columns()[m_fields[i]]);
      }
    }
  }

  // Removes the copies of the row, unless a row with the same values came before it in this
  // pass: that row's removal took them already, and another would take its fresh copy.
  int removeCopiesOf(const db::Query& row) {
    const Identity read = identityOf(row);
    Identity values;
    for (size_t i = 0; i < kColumns.size(); ++i) values[i] = stored(i, read[i]);
    const QString form = formOf(values);
    if (m_removed.contains(form)) return 0;

    // A null and, on a text column, the empty text are one value to the branch's rule.
    int shape = 0;
    for (size_t i = 0; i < kColumns.size(); ++i)
      if (db::isNull(values[i]) ||
          m_rules[i].canonicalHeld(values[i]) == m_rules[i].canonicalHeld(QVariant()))
        shape |= 1 << i;
    auto& statement = m_statements[shape];
    if (!statement) {
      QString sql = QStringLiteral("DELETE FROM CAReceber WHERE Criador = :criador");
      for (size_t i = 0; i < kColumns.size(); ++i) {
        const QString column = QLatin1String(kColumns[i]);
        if (!(shape & (1 << i)) && legacy(i))
          sql += QStringLiteral(" AND (%1 = :%1 OR %1 = %2)")
                     .arg(column, m_filial.dialect().bytesAsText(u':' + column + u'b'));
        else if (!(shape & (1 << i)) && byLength(i))
          sql += QStringLiteral(" AND %1 = :%1 AND %2(%1) = :%1n")
                     .arg(column, m_rules[i].lengthFunction());
        else if (!(shape & (1 << i)))
          sql += QStringLiteral(" AND %1 = :%1").arg(column);
        else if (byLength(i))
          sql += QStringLiteral(" AND (%1 IS NULL OR %2(%1) = 0)")
                     .arg(column, m_rules[i].lengthFunction());
        else if (m_rules[i].textKey())
          sql += QStringLiteral(" AND (%1 IS NULL OR %1 = '')").arg(column);
        else
          sql += QStringLiteral(" AND %1 IS NULL").arg(column);
      }
      statement = std::make_unique<db::Query>(m_filial, sql);
    }
    statement->bind(QStringLiteral(":criador"), QString::fromLatin1(kCopyMark));
    for (size_t i = 0; i < kColumns.size(); ++i) {
      if (shape & (1 << i)) continue;
      statement->bind(u':' + QLatin1String(kColumns[i]), values[i]);
      if (byLength(i)) {
        statement->bind(u':' + QLatin1String(kColumns[i]) + u'n',
                        qlonglong(db::checks::characterCount(values[i].toString())));
      }
      if (legacy(i)) {
        const std::optional<QByteArray> bytes = db::legacyBytes(values[i]);
        statement->bind(u':' + QLatin1String(kColumns[i]) + u'b',
                        bytes ? QVariant(*bytes) : QVariant());
      }
    }
    statement->exec();
    const int removed = std::max(0, statement->numRowsAffected());
    m_removed.insert(form, removed > 0);
    return removed;
  }

  // Whether the removal of an identity the branch finds equal to the row's took copies.
  bool removedWith(const Identity& read) {
    Identity values;
    for (size_t i = 0; i < kColumns.size(); ++i) values[i] = stored(i, read[i]);
    const auto found = m_removed.constFind(formOf(values));
    return found != m_removed.cend() && *found;
  }

  // Keeps a head-office row's identity to be read again.
  void giveBack(const Identity& read) {
    const QString exact = identity(read);
    if (m_givenBackKeys.contains(exact)) return;
    m_givenBackKeys.insert(exact);
    m_givenBack.push_back(read);
  }

  static Identity identityOf(const db::Query& row) {
    Identity read;
    for (size_t i = 0; i < kColumns.size(); ++i) read[i] = row.value(QLatin1String(kColumns[i]));
    return read;
  }

  // The head-office identities whose removal took copies.
  const std::vector<Identity>& givenBack() const { return m_givenBack; }
  // Whether a head-office row has one of them exactly (a server may compare texts more loosely).
  bool hasGivenBackIdentity(const db::Query& row) const {
    return m_givenBackKeys.contains(identity(identityOf(row)));
  }

 private:
  static constexpr auto kColumns = kReceivableIdentity;

  // Whether a text column whose "=" ignores trailing blanks, while the branch's key rule keeps
  // them (a Firebird VARCHAR), is also asked for the value's length, so that 'X' and 'X ' stay
  // two values as they are to the branch's rule.
  bool byLength(size_t column) const {
    if (m_fields[column] < 0) return false;
    return !m_rules[column].lengthFunction().isEmpty() &&
           !m_rules[column].collation().trailingBlanks;
  }

  // Whether a text column of the branch may hold a value as an older program's bytes.
  bool legacy(size_t column) const {
    return m_filial.dialect().keepsLegacyBytes() && m_rules[column].textKey();
  }

  // The identity in the branch's canonical form.
  QString formOf(const Identity& values) const {
    QString form;
    for (size_t i = 0; i < kColumns.size(); ++i) {
      const QString one = m_rules[i].canonicalHeld(values[i]);
      form += QString::number(one.size()) + u':' + one;
    }
    return form;
  }

  // A value the branch column cannot hold is left as it is: its copy fails on it anyway.
  QVariant stored(size_t column, const QVariant& value) {
    if (m_fields[column] < 0) return value;
    auto converted = m_target.converted(m_fields[column], value);
    return converted ? *converted : value;
  }

  // The identity exactly as the head office holds it, types included.
  static QString identity(const Identity& values) {
    QString text;
    for (const QVariant& value : values) {
      if (db::isNull(value)) {
        text += QStringLiteral("null;");
        continue;
      }
      const QString written = db::asString(value);
      text += QStringLiteral("%1:%2:").arg(value.typeId()).arg(written.size()) + written;
    }
    return text;
  }

  db::NamedDatabase& m_filial;
  db::Table& m_target;
  std::array<int, 3> m_fields{-1, -1, -1};
  std::array<std::unique_ptr<db::Query>, 8> m_statements;
  std::array<db::KeyRule, 3> m_rules;
  QHash<QString, bool> m_removed;  // whether the removal took copies
  QSet<QString> m_givenBackKeys;   // the exact identities of m_givenBack
  std::vector<Identity> m_givenBack;
};

// How many identities one read of their head-office rows finds.
constexpr size_t kIdentitiesPerRead = 100;

// "(Emissao = :i0_0 AND Chave = :i0_1 AND Cliente = :i0_2) OR ..." for a batch of identities,
// a null value matched by IS NULL, with the values to bind.
// On an embedded head office a text is found as an older program's bytes too.
QString identityCondition(const std::vector<std::array<QVariant, 3>>& identities, size_t from,
                          size_t count, bool legacyBytes,
                          QList<std::pair<QString, QVariant>>& bindings) {
  QStringList conditions;
  for (size_t n = 0; n < count; ++n) {
    const std::array<QVariant, 3>& values = identities[from + n];
    QStringList parts;
    for (size_t i = 0; i < kReceivableIdentity.size(); ++i) {
      const QString column = QLatin1String(kReceivableIdentity[i]);
      if (db::isNull(values[i])) {
        parts.append(column + QStringLiteral(" IS NULL"));
        continue;
      }
      const QString mark = QStringLiteral(":i%1_%2").arg(n).arg(i);
      const std::optional<QByteArray> bytes =
          legacyBytes ? db::legacyBytes(values[i]) : std::optional<QByteArray>();
      if (bytes) {
        parts.append(QStringLiteral("(%1 = %2 OR %1 = CAST(%2b AS TEXT))").arg(column, mark));
        bindings.append({mark + u'b', *bytes});
      } else {
        parts.append(QStringLiteral("%1 = %2").arg(column, mark));
      }
      bindings.append({mark, values[i]});
    }
    conditions.append(u'(' + parts.join(QStringLiteral(" AND ")) + u')');
  }
  return u'(' + conditions.join(QStringLiteral(" OR ")) + u')';
}

}  // namespace

passes::PassResult receivablesTransfer(passes::PassContext& context) {
  passes::requireReadableStamps(context.matriz(), kTable);
  passes::fillStamps(context, kTable);

  db::NamedDatabase& filial = context.filial();
  passes::TableStats stats;
  stats.table = kTable;
  context.tableBegun(kTable);
  // A server branch's table is held against another run's copy into it until the end.
  std::optional<db::Transaction> transaction;
  if (filial.engine().writerHoldsWholeDatabase())
    transaction.emplace(filial);
  else
    transaction.emplace(filial, kTable);
  const QDateTime from = passes::branchMark(filial, kTable).addDays(-1);
  const bool nulls = passes::nullStampsSelected(context, from, false);
  // Every head-office read of the table sees one state of the head office.
  db::ReadSnapshot snapshot(context.matriz());
  passes::announceTable(context, kTable,
                        passes::stampSelectionSql(QStringLiteral("COUNT(*)"), kTable, false, nulls),
                        from);

  db::Table target(filial, kTable, QStringLiteral("TCARFilial"));
  MarkedCopyRemoval removal(filial, target);
  passes::RowCopy rowCopy(
      target, {.skipped = {QStringLiteral("Chave2"), QString::fromLatin1(kCopyMarkColumn)}});

  const auto copyRow = [&](const db::Query& row) {
    ++stats.selected;
    target.insert();
    rowCopy.copy(row);
    target.setValue(target.fieldByName(QString::fromLatin1(kCopyMarkColumn)),
                    QString::fromLatin1(kCopyMark));
    target.post();
    ++stats.inserted;
    context.rowDone(stats.inserted);
  };

  // The selection is read once: the rows whose copies are removed are the rows copied, even
  // while a head-office program changes stamps.
  const QString columns =
      context.matriz().dialect().selectAll(context.matriz().connection(), kTable);
  db::Query selection(context.matriz(), passes::stampSelectionSql(columns, kTable, false, nulls));
  selection.bind(QStringLiteral(":Sincronizacao"), from);
  selection.exec();
  while (selection.next()) {
    stats.removed += removal.removeCopiesOf(selection);
    copyRow(selection);
  }
  selection.close();

  // An identity whose copies the removal took gets all of the head office's rows of it again:
  // those the selection left (an older stamp) are copied too. Which they are is the branch's
  // rule to say: the identities of the rows left are read and judged here first.
  {
    QStringList identityColumns;
    for (const char* column : kReceivableIdentity) identityColumns.append(QLatin1String(column));
    db::Query left(context.matriz(),
                   passes::stampLeftOutSql(identityColumns.join(QStringLiteral(", ")), kTable,
                                           QStringLiteral("1 = 1"), false, nulls));
    left.bind(QStringLiteral(":Sincronizacao"), from);
    left.exec();
    while (left.next()) {
      const MarkedCopyRemoval::Identity read = MarkedCopyRemoval::identityOf(left);
      if (removal.removedWith(read)) removal.giveBack(read);
    }
  }
  const auto& givenBack = removal.givenBack();
  for (size_t first = 0; first < givenBack.size(); first += kIdentitiesPerRead) {
    QList<std::pair<QString, QVariant>> bindings;
    const QString condition =
        identityCondition(givenBack, first, std::min(kIdentitiesPerRead, givenBack.size() - first),
                          context.matriz().dialect().keepsLegacyBytes(), bindings);
    db::Query rows(context.matriz(),
                   passes::stampLeftOutSql(columns, kTable, condition, false, nulls));
    rows.bind(QStringLiteral(":Sincronizacao"), from);
    for (const auto& [name, value] : std::as_const(bindings)) rows.bind(name, value);
    rows.exec();
    while (rows.next())
      if (removal.hasGivenBackIdentity(rows)) copyRow(rows);
  }
  snapshot.end();
  transaction->commit();
  context.tableFinished(stats);
  return {QStringLiteral("Contas a receber atualizadas com sucesso."), context.details()};
}

}  // namespace passes
