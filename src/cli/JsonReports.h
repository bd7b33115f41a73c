#pragma once

#include "comparison/Comparison.h"
#include "run/BranchStatus.h"
#include "run/RunHistory.h"

#include <QByteArray>
#include <QJsonObject>

namespace app {

// The runner's machine-readable output: one JSON object per line, with the field names the
// README lists. Dates and times are ISO 8601 with the branch's offset from UTC; absent values
// are null.

// "passo", "origem", "inicio", "fim", "resultado" (andamento, concluido, falhou,
// interrompido), "selecionados", "removidos", "inseridos", "detalhes" (lines), "erro".
QJsonObject runJson(const RunRecord& record);

// "passo", "emDia", "horasMaximas", "horasDesdeConclusao", "ultimaConclusao", "ultimaFalha",
// "semFim" (each run as runJson, or null).
QJsonObject statusJson(const PassStatus& status, int maxHours);

// "passo", "tabela", "emDia", "matriz", "filial", "faltando", "duplicados", "diferentes",
// "recusados", "soNaFilial", "semSincronizacao" (head-office rows no pass selects), "diferencas"
// (each with "tipo", "chave", "colunas" of "coluna", "matriz", "filial", and "nota").
QJsonObject comparisonJson(const QString& pass, const comparison::TableComparison& table);

// The object as one compact line.
QByteArray jsonLine(const QJsonObject& object);

}  // namespace app
