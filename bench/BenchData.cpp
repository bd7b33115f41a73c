/*
 * Builds the databases the benchmark runs on. Tables are created first, in an embedded file
 * through the SQLite interface or on a server through db::execute; the fill functions then open
 * the existing embedded file and let an SQL script compute the rows from a counter, so equal
 * arguments give equal data. Functions that work on an embedded file open a connection of their
 * own and close it on return, which lets callers copy the file between calls.
 */
#include "BenchData.h"

#include "DemoData.h"
#include "Schema.h"

#include "db/NamedDatabase.h"
#include "db/Query.h"

#include <QDir>

#include <sqlite3.h>

#include <stdexcept>

namespace bench {

namespace {

// The products table of a large head office: the standard columns and as many again of the
// kinds a catalogue carries (texts with accents, decimals, integers, dates, many nulls).
demo::TableDef wideProducts() {
  using T = demo::Type;
  // fillProducts inserts without a column list, so its SELECT must yield 25 values in exactly this
  // order; a column added, dropped or moved here needs the same change there.
  return {QStringLiteral("Cad_Produtos"),
          {{QStringLiteral("Produto"), T::VarChar, 14},
           {QStringLiteral("Descricao"), T::VarChar, 60},
           {QStringLiteral("DescricaoReduzida"), T::VarChar, 30},
           {QStringLiteral("Grupo"), T::VarChar, 6},
           {QStringLiteral("SubGrupo"), T::VarChar, 6},
           {QStringLiteral("Unidade"), T::Char, 3},
           {QStringLiteral("CodigoBarras"), T::VarChar, 14},
           {QStringLiteral("Referencia"), T::VarChar, 20},
           {QStringLiteral("Fabricante"), T::VarChar, 40},
           {QStringLiteral("NCM"), T::VarChar, 10},
           {QStringLiteral("PrecoVenda"), T::Numeric},
           {QStringLiteral("PrecoCusto"), T::Numeric},
           {QStringLiteral("PrecoPromocao"), T::Numeric},
           {QStringLiteral("Estoque"), T::Numeric},
           {QStringLiteral("EstoqueMinimo"), T::Integer},
           {QStringLiteral("Peso"), T::Numeric},
           {QStringLiteral("Aliquota"), T::Numeric},
           {QStringLiteral("Comissao"), T::Numeric},
           {QStringLiteral("Ativo"), T::Char, 1},
           {QStringLiteral("Cadastro"), T::Timestamp},
           {QStringLiteral("UltimaCompra"), T::Date},
           {QStringLiteral("UltimaVenda"), T::Timestamp},
           {QStringLiteral("Observacao"), T::VarChar, 80},
           {QStringLiteral("Fornecedor"), T::VarChar, 10},
           {QStringLiteral("Sincronizacao"), T::Timestamp}}};
}

}  // namespace

// Opens without SQLITE_OPEN_CREATE, so a folder without the database file is an error, not a new
// empty file. SQLite hands back a handle even when opening fails, and the destructor does not run
// for a constructor that throws, so the handle is closed here, after its message is copied.
EngineFile::EngineFile(const QString& folder) {
  const QString file = QDir(folder).filePath(QLatin1String(db::kEmbeddedFileName));
  if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    const std::string text = sqlite3_errmsg(m_db);
    sqlite3_close(m_db);
    throw std::runtime_error(text);
  }
}

// Closing rolls back a transaction still open, so a script that failed between its BEGIN and
// COMMIT leaves nothing behind.
EngineFile::~EngineFile() { sqlite3_close(m_db); }

// Runs the statements of a script in order and stops at the first that fails. The message is
// allocated by SQLite and goes back through sqlite3_free once copied.
void EngineFile::exec(const QString& sql) {
  char* error = nullptr;
  if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

// Answers the first column of the first row, and 0 when there is no row or the value is NULL. The
// statement is finalized before returning, as sqlite3_close refuses to close a connection that
// still has one.
qint64 EngineFile::scalar(const QString& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(m_db));
  const qint64 value =
      sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  return value;
}

void createDatabase(const QString& folder, Shape shape) {
  if (!demo::createEmbeddedFile(folder))
    throw std::runtime_error("cannot create " + folder.toStdString());
  EngineFile file(folder);
  QString sql = QStringLiteral("BEGIN;");
  for (const demo::TableDef& table : demo::standardTables()) {
    QString create = demo::createTableSql(table.name == u"Cad_Produtos" ? wideProducts() : table,
                                          db::Kind::Standard);
    // The other shape differs here in column types alone; its different codes come from
    // fillProducts, so callers give both functions the same shape.
    if (shape == Shape::Other && table.name == u"Cad_Produtos")
      create.replace(QStringLiteral("NUMERIC(15,4)"), QStringLiteral("REAL"));
    sql += create + u';';
  }
  sql += QStringLiteral("INSERT INTO ECF (NF) VALUES (1); COMMIT;");
  file.exec(sql);
}

void createServerTables(db::NamedDatabase& database) {
  for (const demo::TableDef& table : demo::standardTables()) {
    db::execute(database,
                demo::createTableSql(table.name == u"Cad_Produtos" ? wideProducts() : table,
                                     database.kind()));
  }
  db::execute(database, QStringLiteral("INSERT INTO ECF (NF) VALUES (1)"));
}

// The recursive query counts i from 1 to rows; since 1 comes before the test, rows below 1 still
// give one product. A benchmark code is nine digits, 000000012 for i = 12, but where i % 97 is 13
// it is seven digits, a quote and an A: i = 13 gives 0000013'A, so copying code meets a quote
// inside a key. Stamps spread over 600 days from 2023-01-01, into August 2024, and i = 1 alone
// gets 2024-12-31 12:00.
void fillProducts(const QString& folder, qint64 rows, Shape shape) {
  EngineFile file(folder);
  // Dates in the engine layer's stored form: strftime's %f gives seconds with milliseconds.
  file.exec(QStringLiteral(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {rows})
INSERT INTO Cad_Produtos
SELECT
  {key},
  CASE i % 12
    WHEN 0 THEN 'Açúcar cristal 5 kg' WHEN 1 THEN 'Café torrado e moído 500 g'
    WHEN 2 THEN 'Feijão carioca tipo 1, 1 kg' WHEN 3 THEN 'Óleo de soja 900 ml'
    WHEN 4 THEN 'Pão de forma integral' WHEN 5 THEN 'Sabão em pó 1 kg'
    WHEN 6 THEN 'Macarrão parafuso com ovos' WHEN 7 THEN 'Farinha de mandioca torrada'
    WHEN 8 THEN 'Leite integral longa vida 1 l' WHEN 9 THEN 'Biscoito "maisena" 400 g'
    WHEN 10 THEN 'Água mineral sem gás 1,5 l' ELSE 'Fósforo caixa c/ 10 unidades' END
    || ' nº ' || i,
  CASE i % 5 WHEN 0 THEN 'AÇÚCAR' WHEN 1 THEN 'CAFÉ' WHEN 2 THEN 'FEIJÃO' WHEN 3 THEN 'ÓLEO'
    ELSE 'PÃO' END || ' ' || (i % 1000),
  printf('%03d', 1 + i % 6),
  CASE WHEN i % 3 = 0 THEN NULL ELSE printf('%03d', i % 40) END,
  CASE i % 3 WHEN 0 THEN 'KG' WHEN 1 THEN 'UN' ELSE 'CX' END,
  CASE WHEN i % 5 = 0 THEN NULL ELSE '789' || printf('%010d', (i * 7919) % 10000000000) END,
  'REF-' || (i * 31 % 100000),
  CASE i % 4 WHEN 0 THEN 'Indústrias Reunidas São João' WHEN 1 THEN 'Laticínios Conceição'
    WHEN 2 THEN NULL ELSE 'D''Ávila & Irmãos Ltda.' END,
  printf('%08d', 19000000 + i % 999999),
  round(1 + (i * 37 % 20000) / 100.0 * 1.35, 2),
  round(1 + (i * 37 % 20000) / 100.0, 2),
  CASE WHEN i % 7 = 0 THEN round((i * 37 % 20000) / 100.0 * 1.2, 2) ELSE NULL END,
  (i * 13 % 5000) / 10.0,
  i % 50,
  CASE WHEN i % 2 = 0 THEN round((i % 30000) / 1000.0, 3) ELSE NULL END,
  CASE i % 3 WHEN 0 THEN 7 WHEN 1 THEN 12 ELSE 18 END,
  CASE WHEN i % 4 = 0 THEN 2.5 ELSE NULL END,
  CASE WHEN i % 50 = 0 THEN 'N' ELSE 'S' END,
  strftime('%Y-%m-%d %H:%M:%f', '2018-01-01', '+' || (i * 7 % 2000) || ' days',
           '+' || (i * 11 % 86400) || ' seconds'),
  CASE WHEN i % 6 = 0 THEN NULL ELSE date('2024-01-01', '+' || (i % 300) || ' days') END,
  CASE WHEN i % 3 = 0 THEN NULL
    ELSE strftime('%Y-%m-%d %H:%M:%f', '2024-06-01', '+' || (i * 17 % 15000000) || ' seconds')
  END,
  CASE WHEN i % 10 = 0 THEN 'Conferir validade; entregar após às 14h' ELSE NULL END,
  printf('%05d', 1 + i % 3000),
  CASE WHEN i = 1 THEN '2024-12-31 12:00:00.000'
    ELSE strftime('%Y-%m-%d %H:%M:%f', '2023-01-01', '+' || (i % 600) || ' days',
                  '+' || (i * 13 % 86400) || ' seconds')
  END
FROM n;
COMMIT;)")
                .replace(QStringLiteral("{rows}"), QString::number(rows))
                .replace(QStringLiteral("{key}"),
                         shape == Shape::Other
                             ? QStringLiteral("printf('P%07d', i)")
                             : QStringLiteral("CASE WHEN i % 97 = 13 THEN printf('%07d''A', i) "
                                              "ELSE printf('%09d', i) END")));
}

// Picks rowids 50, 150, 250 and so on, so 10000 products give 100 rows. The rowid also sets the
// time of day: row 150 gets 00:02:30.000. Repeated calls pick the same rows and raise their prices
// again.
qint64 touchOnePercent(const QString& folder, const QString& day) {
  EngineFile file(folder);
  file.exec(QStringLiteral("UPDATE Cad_Produtos SET Sincronizacao = strftime('%Y-%m-%d "
                           "%H:%M:%f', '{day}', '+' || (rowid % 86400) || ' seconds'), "
                           "PrecoVenda = round(PrecoVenda * 1.05, 2) WHERE rowid % 100 = 50")
                .replace(QStringLiteral("{day}"), day));
  // changes() counts the rows of the last UPDATE on this connection, so it is asked through the
  // same EngineFile before any other write.
  return file.scalar(QStringLiteral("SELECT changes()"));
}

// Lines are counted from 0 so that i / lines, an integer division, groups them: with 5 lines, i =
// 0 to 4 belong to M0000001 and i = 5 starts M0000002. All stamps fall on 2025-01-20, at i % 80000
// seconds past midnight.
void fillOrders(const QString& folder, qint64 orders, int linesPerOrder) {
  EngineFile file(folder);
  file.exec(QStringLiteral(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {rows})
INSERT INTO Pedidos (Chave, Cliente, Vendedor, Data, Total, Observacao, Sincronizacao)
SELECT printf('M%07d', i), printf('%06d', 1 + i % 5000), printf('%04d', 1 + i % 40),
  strftime('%Y-%m-%d %H:%M:%f', '2025-01-20', '+' || (i % 80000) || ' seconds'),
  round((i * 37 % 100000) / 100.0, 2),
  CASE WHEN i % 4 = 0 THEN 'Entregar após às 14h' ELSE NULL END,
  strftime('%Y-%m-%d %H:%M:%f', '2025-01-20', '+' || (i % 80000) || ' seconds')
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {rows} * {lines} - 1)
INSERT INTO MovimentoPedidos (Chave1, Tipo, Produto, Quantidade, Preco)
SELECT printf('M%07d', 1 + i / {lines}), 'Saída2', printf('%09d', 1 + i * 7919 % 100000), 1 + i % 6,
  round((i * 53 % 6000) / 100.0, 2)
FROM n;
COMMIT;)")
                .replace(QStringLiteral("{rows}"), QString::number(orders))
                .replace(QStringLiteral("{lines}"), QString::number(linesPerOrder)));
}

}  // namespace bench
