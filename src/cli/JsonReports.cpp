/*
 * Turns run records, pass statuses and table comparisons into JSON objects, and an object into
 * bytes. The builders work from their arguments alone: they read no database and write to no
 * stream, so a caller passes the result through jsonLine and prints it. A status holds whole runs
 * made by runJson, so a change to a run's fields shows in both reports. The helpers before them
 * settle how an absent date, text or run is written and which code stands for each enum value.
 */
#include "cli/JsonReports.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace app {

namespace {

QJsonValue dateTime(const QDateTime& value) {
  if (!value.isValid()) return QJsonValue::Null;
  // Qt::ISODate writes no offset for a local time. Converting to the value's own offset keeps the
  // clock reading and adds it: 14:00 local, three hours behind UTC, comes out as 14:00:00-03:00.
  return value.toOffsetFromUtc(value.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonValue text(const QString& value) {
  // isEmpty is true for a null QString as well, so both give null. Both arms are QJsonValue
  // because the conditional operator needs one common type.
  return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QJsonValue runOrNull(const std::optional<RunRecord>& record) {
  return record ? QJsonValue(runJson(*record)) : QJsonValue(QJsonValue::Null);
}

// The outcome's code as the history stores it.
QString outcomeCode(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Running:
      return QStringLiteral("andamento");
    case RunOutcome::Ended:
      return QStringLiteral("concluido");
    case RunOutcome::Failed:
      return QStringLiteral("falhou");
    case RunOutcome::Stopped:
      return QStringLiteral("interrompido");
  }
  // Reached only by a value outside the enumerators, which is reported as a failure and never as a
  // run that ended well. Without a default label, the compiler can warn when a new enumerator has
  // no case.
  return QStringLiteral("falhou");
}

QString kindCode(comparison::DifferenceKind kind) {
  switch (kind) {
    case comparison::DifferenceKind::Missing:
      return QStringLiteral("faltando");
    case comparison::DifferenceKind::Duplicated:
      return QStringLiteral("duplicado");
    case comparison::DifferenceKind::Different:
      return QStringLiteral("diferente");
    case comparison::DifferenceKind::Refused:
      return QStringLiteral("recusado");
    case comparison::DifferenceKind::OnlyAtBranch:
      return QStringLiteral("so_na_filial");
  }
  // A value outside the enumerators gives an empty code, unlike outcomeCode, which falls back to
  // the failed one.
  return {};
}

}  // namespace

QJsonObject runJson(const RunRecord& record) {
  QJsonArray details;
  // The details are one text with a line per entry. Empty lines are dropped, so "a\n\nb" gives
  // ["a","b"], and an empty text gives an empty array, not null.
  for (const QString& line : record.details.split(u'\n', Qt::SkipEmptyParts)) details.append(line);
  return {{QStringLiteral("passo"), record.pass},
          {QStringLiteral("origem"), record.origin},
          {QStringLiteral("inicio"), dateTime(record.started)},
          {QStringLiteral("fim"), dateTime(record.ended)},
          {QStringLiteral("resultado"), outcomeCode(record.outcome)},
          {QStringLiteral("selecionados"), record.selected},
          {QStringLiteral("removidos"), record.removed},
          {QStringLiteral("inseridos"), record.inserted},
          {QStringLiteral("detalhes"), details},
          {QStringLiteral("erro"), text(record.error)}};
}

// The hours are written only when there is a last ended run, so a pass that never ended shows null
// and cannot be taken for one that ended zero hours ago.
QJsonObject statusJson(const PassStatus& status, int maxHours) {
  return {{QStringLiteral("passo"), status.pass},
          {QStringLiteral("emDia"), status.upToDate},
          {QStringLiteral("horasMaximas"), maxHours},
          {QStringLiteral("horasDesdeConclusao"),
           status.lastEnded ? QJsonValue(status.hoursSinceEnded) : QJsonValue(QJsonValue::Null)},
          {QStringLiteral("ultimaConclusao"), runOrNull(status.lastEnded)},
          {QStringLiteral("ultimaFalha"), runOrNull(status.lastFailure)},
          {QStringLiteral("semFim"), runOrNull(status.unfinished)}};
}

// The totals for each kind come from table.count(), not from the length of the array built here,
// which has one element for each entry of table.listed.
QJsonObject comparisonJson(const QString& pass, const comparison::TableComparison& table) {
  using comparison::DifferenceKind;
  QJsonArray differences;
  for (const comparison::Difference& difference : table.listed) {
    QJsonArray columns;
    for (const comparison::ColumnDifference& column : difference.columns) {
      columns.append(QJsonObject{{QStringLiteral("coluna"), column.column},
                                 {QStringLiteral("matriz"), column.matriz},
                                 {QStringLiteral("filial"), column.filial}});
    }
    differences.append(QJsonObject{{QStringLiteral("tipo"), kindCode(difference.kind)},
                                   {QStringLiteral("chave"), difference.key},
                                   {QStringLiteral("colunas"), columns},
                                   {QStringLiteral("nota"), text(difference.note)}});
  }
  return {{QStringLiteral("passo"), pass},
          {QStringLiteral("tabela"), table.table},
          {QStringLiteral("emDia"), table.inStep()},
          {QStringLiteral("matriz"), table.matrizRows},
          {QStringLiteral("filial"), table.filialRows},
          {QStringLiteral("faltando"), table.count(DifferenceKind::Missing)},
          {QStringLiteral("duplicados"), table.count(DifferenceKind::Duplicated)},
          {QStringLiteral("diferentes"), table.count(DifferenceKind::Different)},
          {QStringLiteral("recusados"), table.count(DifferenceKind::Refused)},
          {QStringLiteral("soNaFilial"), table.count(DifferenceKind::OnlyAtBranch)},
          {QStringLiteral("semSincronizacao"), table.neverSelected},
          {QStringLiteral("diferencas"), differences}};
}

QByteArray jsonLine(const QJsonObject& object) {
  // Compact adds no line breaks between tokens, and JSON escapes those inside strings, so the
  // bytes hold no newline; print adds the one that ends the line.
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace app
