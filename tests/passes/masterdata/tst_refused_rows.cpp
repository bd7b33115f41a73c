// SepararRecusados: a master-data table whose head-office rows include some the branch refuses
// copies the others and lists the refused ones in the confirmation, the history and the
// comparison; without it the table fails whole, as it always did.

#include "TwoDatabases.h"

#include "comparison/Comparison.h"
#include "db/DbError.h"
#include "db/Values.h"
#include "passes/PassContext.h"
#include "run/PassCatalog.h"
#include "run/RunHistory.h"

#include <QRegularExpression>
#include <QTest>

#include <vector>

using testing::TwoDatabases;

namespace {

// One refusal scenario, played in full by refusedRows. The same head-office rows are first run
// without the option, where offError is expected, and then with it, where refused and arrived are.
// Both lists must be written in sorted order, because the values found are sorted before the
// comparison.
struct Case {
  const char* name;
  // Name looked up in the pass catalogue; it has to exist there, as the result is used without a
  // check.
  const char* pass;
  const char* table;
  const char* key;
  QStringList branchSql;  // run on the branch first
  QStringList headSql;    // the head office's rows
  // The column is the first refused one in the branch's column order. With both Cidade and Nome
  // too long and the branch declaring Cidade first, the line names Cidade, while the failure
  // without the option names Nome.
  QStringList refused;    // "key|column", sorted
  // A refused key can lose its earlier copy: the branch starts with P1 and P2, P2's new price of
  // 1e20 is refused, and P1 and P3 are what remains.
  QStringList arrived;    // the branch's keys afterwards, sorted
  QString offError;       // how the table fails without the option
};

// One character more than the VARCHAR(60) columns take.
const QString kTooLong = QString(61, u'x');

// Built once, on the first call, and returned by reference, so the test can hold a reference to a
// case for as long as it runs.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a name too long among sellers",
       "vendedores",
       "Cad_Vendedor",
       "Vendedor",
       {},
       {"INSERT INTO Cad_Vendedor VALUES ('V1', 'Ana', 1, '2024-06-10 00:00:00.000')",
        "INSERT INTO Cad_Vendedor VALUES ('V2', '" + kTooLong + "', 2, '2024-06-10 00:00:00.000')",
        "INSERT INTO Cad_Vendedor VALUES ('V3', 'Bia', 3, '2024-06-10 00:00:00.000')"},
       {"Vendedor='V2'|Nome"},
       {"V1", "V3"},
       "Invalid value for field 'Nome'"},
      {"a null into a required column",
       "vendedores",
       "Cad_Vendedor",
       "Vendedor",
       {"DROP TABLE Cad_Vendedor",
        "CREATE TABLE Cad_Vendedor (Vendedor VARCHAR(6), Nome VARCHAR(60) NOT NULL, Comissao "
        "NUMERIC(15,4), Sincronizacao DATETIME)"},
       {"INSERT INTO Cad_Vendedor VALUES ('V1', NULL, 1, '2024-06-10 00:00:00.000')",
        "INSERT INTO Cad_Vendedor VALUES ('V2', 'Bia', 2, '2024-06-10 00:00:00.000')"},
       {"Vendedor='V1'|Nome"},
       {"V2"},
       "Field 'Nome' must have a value"},
      {"a number out of range among products, row by row over earlier copies",
       "produtos",
       "Cad_Produtos",
       "Produto",
       {"INSERT INTO Cad_Produtos (Produto, Descricao, PrecoVenda, Sincronizacao) VALUES ('P1', "
        "'velho', 1, '2024-06-01 00:00:00.000')",
        "INSERT INTO Cad_Produtos (Produto, Descricao, PrecoVenda, Sincronizacao) VALUES ('P2', "
        "'velho', 1, '2024-06-01 00:00:00.000')"},
       {"INSERT INTO Cad_Produtos (Produto, Descricao, PrecoVenda, Sincronizacao) VALUES ('P1', "
        "'novo', 2, '2024-06-10 00:00:00.000')",
        "INSERT INTO Cad_Produtos (Produto, Descricao, PrecoVenda, Sincronizacao) VALUES ('P2', "
        "'novo', 1e20, '2024-06-10 00:00:00.000')",
        "INSERT INTO Cad_Produtos (Produto, Descricao, PrecoVenda, Sincronizacao) VALUES ('P3', "
        "'novo', 3, '2024-06-10 00:00:00.000')"},
       {"Produto='P2'|PrecoVenda"},
       {"P1", "P3"},
       "Invalid value for field 'PrecoVenda'"},
      {"every row refused",
       "fornecedores",
       "Cad_Fornecedores",
       "Fornecedor",
       {},
       {"INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) VALUES ('F1', '" +
            kTooLong + "', '2024-06-10 00:00:00.000')",
        "INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) VALUES ('F2', '" +
            kTooLong + "y', '2024-06-10 00:00:00.000')"},
       {"Fornecedor='F1'|Nome", "Fornecedor='F2'|Nome"},
       {},
       "Invalid value for field 'Nome'"},
      {"two refused values, told by the branch's first column",
       "fornecedores",
       "Cad_Fornecedores",
       "Fornecedor",
       {"DROP TABLE Cad_Fornecedores",
        "CREATE TABLE Cad_Fornecedores (Fornecedor VARCHAR(10), Cidade VARCHAR(40), Nome "
        "VARCHAR(60), CNPJ VARCHAR(18), UF CHAR(2), Telefone VARCHAR(20), Sincronizacao DATETIME)"},
       {"INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Cidade, Sincronizacao) VALUES ('F1', '" +
            kTooLong + "', '" + kTooLong + "', '2024-06-10 00:00:00.000')",
        "INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) VALUES ('F2', 'ok', "
        "'2024-06-10 00:00:00.000')"},
       {"Fornecedor='F1'|Cidade"},
       {"F2"},
       "Invalid value for field 'Nome'"},
      {"a refused row among the rows given back",
       "fornecedores",
       "Cad_Fornecedores",
       "Fornecedor",
       {"INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) VALUES ('F1', 'antes', "
        "'2024-06-01 00:00:00.000')"},
       {"INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) VALUES ('F1', 'novo', "
        "'2024-06-10 00:00:00.000')",
        "INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) VALUES ('F1', '" +
            kTooLong + "', '2024-01-01 00:00:00.000')",
        "INSERT INTO Cad_Fornecedores (Fornecedor, Nome, Sincronizacao) VALUES ('F2', 'novo', "
        "'2024-06-10 00:00:00.000')"},
       {"Fornecedor='F1'|Nome"},
       {"F1", "F2"},
       "Invalid value for field 'Nome'"},
  };
  return all;
}

// What a run gave, whichever way it ended. The details stay empty after a failure, since the error
// brings only its text.
struct Outcome {
  bool failed = false;
  QString text;  // the confirmation or the error
  QStringList details;
};

// Goes through the catalogue's runPass and not the pass function itself, because refusedRows later
// looks for the run in the branch's history.
Outcome run(TwoDatabases& dbs, const char* pass) {
  const app::PassEntry* entry = app::findPass(QLatin1String(pass));
  try {
    const passes::PassResult result = app::runPass(*entry, dbs.session(), nullptr);
    return {false, result.confirmation, result.details};
  } catch (const db::DbError& error) {
    return {true, error.text(), {}};
  }
}

// "key|column" of each refused line of the table in the details.
QStringList refusedInDetails(const QStringList& details, const QString& table) {
  // Captures the table, the key, the column and the reason. The type may hold parentheses of its
  // own, hence the optional second closing one: in "Nome (VARCHAR(60)): " the first closes the
  // length and the second the type, while a plain "(DATETIME)" needs just one. A line for
  // Vendedor='V2' and Nome becomes "Vendedor='V2'|Nome".
  static const QRegularExpression line(
      QStringLiteral("^  recusado: ([^,]+), ([^,]+), (\\w+) \\([^)]*\\)\\)?: (.+)$"));
  QStringList refused;
  for (const QString& text : details) {
    const QRegularExpressionMatch match = line.match(text);
    if (match.hasMatch() && match.captured(1) == table)
      refused.append(match.captured(2) + u'|' + match.captured(3));
  }
  refused.sort();
  return refused;
}

// "key|column" of each row the comparison finds refused; every other difference, named.
QStringList refusedInComparison(TwoDatabases& dbs, const char* pass, const QString& table,
                                QStringList& others) {
  QStringList refused;
  for (const comparison::TableComparison& compared :
       app::findPass(QLatin1String(pass))->compare(dbs.session(), -1)) {
    // A pass may cover several tables; differences in the others are not this case's concern.
    if (compared.table != table) continue;
    // Reasons for which the pass would fail are put with the unexpected differences, so a
    // comparison that expects the table to fail whole cannot go unnoticed.
    for (const QString& fails : compared.passFails) others.append(fails);
    for (const comparison::Difference& difference : compared.listed) {
      if (difference.kind == comparison::DifferenceKind::Refused)
        refused.append(difference.key + u'|' + difference.columns.at(0).column);
      else
        others.append(difference.key);
    }
  }
  refused.sort();
  return refused;
}

// Both uses of %1 are filled by the one key, so the result is sorted by it, as Case::arrived is.
QStringList branchKeys(TwoDatabases& dbs, const Case& c) {
  QStringList keys;
  for (const QVariantList& row :
       dbs.rows(dbs.filial(), QStringLiteral("SELECT %1 FROM %2 ORDER BY %1").arg(c.key, c.table)))
    keys.append(row[0].toString());
  return keys;
}

}  // namespace

// The option is a setting of the session, off until a test turns it on, and it stays on for the
// later runs and comparisons of that test.
class TestRefusedRows : public QObject {
  Q_OBJECT

 private slots:
  void refusedRows_data() {
    // Passing the position and not the Case itself spares registering the struct as a Qt meta
    // type.
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < cases().size(); ++i)
      QTest::newRow(cases()[i].name) << static_cast<int>(i);
  }

  // The steps share one pair of databases and depend on their order: the run without the option
  // must leave the branch untouched, or the run with it would start from other rows than the case
  // describes.
  void refusedRows() {
    QFETCH(int, index);
    const Case& c = cases()[static_cast<size_t>(index)];
    TwoDatabases dbs;
    for (const QString& sql : c.branchSql) dbs.exec(dbs.filial(), sql);
    for (const QString& sql : c.headSql) dbs.exec(dbs.matriz(), sql);
    // Taken after branchSql, so it is the state the case sets up and not the empty table.
    const QStringList before = dbs.snapshot(dbs.filial(), c.table);

    // Off: the whole table is left out, with the message of always.
    const Outcome off = run(dbs, c.pass);
    QVERIFY2(off.failed && off.text.startsWith(c.offError), qPrintable(off.text));
    QCOMPARE(dbs.snapshot(dbs.filial(), c.table), before);

    // From here on the same head-office rows that failed the table must let the run end well.
    dbs.session().setSetAsideRefused(true);
    const Outcome on = run(dbs, c.pass);
    QVERIFY2(!on.failed, qPrintable(on.text));
    QCOMPARE(refusedInDetails(on.details, c.table), c.refused);
    // Gives ", 1 recusado" or ", 2 recusados": the word follows the number, as in the table's
    // summary line.
    const QString counts =
        QStringLiteral(", %1 %2")
            .arg(c.refused.size())
            .arg(c.refused.size() == 1 ? QStringLiteral("recusado") : QStringLiteral("recusados"));
    // Exactly one summary line may match. The pattern is anchored at both ends, so the refused
    // count has to come last, straight after the inserted one.
    QVERIFY2(on.details
                     .filter(QRegularExpression(
                         QStringLiteral("^%1: .*inseridos?%2$").arg(c.table, counts)))
                     .size() == 1,
             qPrintable(on.details.join(u'\n')));
    QCOMPARE(branchKeys(dbs, c), c.arrived);

    // The history keeps the confirmation's details.
    app::RunHistory history(dbs.filial());
    QList<app::RunRecord> ended;
    // The run without the option failed and so is not among the ended ones. This has to come
    // before the second run below, which would add another ended record.
    for (const app::RunRecord& record : history.latest(10, QLatin1String(c.pass)))
      if (record.outcome == app::RunOutcome::Ended) ended.append(record);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended[0].details, on.details.join(u'\n'));

    // The comparison finds the same rows refused and nothing else: the others arrived exactly.
    QStringList others;
    // The comparison reaches its verdict from the databases as they are now, not from the details
    // of the run, so the two confirm each other.
    QCOMPARE(refusedInComparison(dbs, c.pass, c.table, others), c.refused);
    QVERIFY2(others.isEmpty(), qPrintable(others.join(u'\n')));

    // A second run refuses them again and leaves the branch as it was.
    const QStringList after = dbs.snapshot(dbs.filial(), c.table);
    // The refused rows are still on the head office and still unfit, so they must be reported
    // again. An equal snapshot shows that repeating the run neither loses nor doubles the rows
    // that did arrive.
    const Outcome again = run(dbs, c.pass);
    QVERIFY2(!again.failed, qPrintable(again.text));
    QCOMPARE(refusedInDetails(again.details, c.table), c.refused);
    QCOMPARE(dbs.snapshot(dbs.filial(), c.table), after);
  }

  // The line of a refused row names the table, the key, the column with its type and the
  // reason, the value escaped as everywhere else.
  void refusedLine() {
    TwoDatabases dbs;
    // Puts a control character in the key and another in the value. A hex escape in a C++ literal
    // runs on for as long as hex digits follow, and here the quote after it ends it.
    dbs.exec(dbs.matriz(), "INSERT INTO Cad_Vendedor VALUES ('V\x01', '" + kTooLong +
                               "\x07', 1, '2024-06-10 00:00:00.000')");
    dbs.session().setSetAsideRefused(true);
    const Outcome on = run(dbs, "vendedores");
    QVERIFY2(!on.failed, qPrintable(on.text));
    // A count of 1 takes the singular and 0 the plural, so this one line covers both forms.
    QVERIFY2(on.details.contains(QStringLiteral("Cad_Vendedor: 1 selecionado, 0 removidos, 0 "
                                                "inseridos, 1 recusado")),
             qPrintable(on.details.join(u'\n')));
    // The doubled backslashes expect the escape spelled out as visible text, \x01 and \x07, and
    // not the raw characters. The value is shown whole, not cut to the 60 characters of the
    // column.
    QVERIFY2(on.details.contains(
                 QStringLiteral("  recusado: Cad_Vendedor, Vendedor='V\\x01', Nome (VARCHAR(60)): "
                                "o valor '%1\\x07' não cabe na coluna")
                     .arg(kTooLong)),
             qPrintable(on.details.join(u'\n')));
  }

  // A table with many refused rows lists the first ones and counts them all.
  void manyRefusedAreCountedAll() {
    // Every one of the 150 rows has a name one character too long and a key of its own, so none
    // arrives and none can be taken for another.
    TwoDatabases dbs;
    for (int i = 0; i < 150; ++i) {
      dbs.exec(dbs.matriz(), QStringLiteral("INSERT INTO Cad_Vendedor VALUES ('V%1', '%2', 1, "
                                            "'2024-06-10 00:00:00.000')")
                                 .arg(i)
                                 .arg(kTooLong));
    }
    dbs.session().setSetAsideRefused(true);
    const Outcome on = run(dbs, "vendedores");
    QVERIFY2(!on.failed, qPrintable(on.text));
    // The table's summary comes first in the details and carries the full count.
    QVERIFY2(on.details.first().endsWith(QStringLiteral(", 150 recusados")),
             qPrintable(on.details.first()));
    // Only 100 of the 150 get a line of their own, which keeps the details and the history record
    // from growing with the number of bad rows.
    QCOMPARE(refusedInDetails(on.details, QStringLiteral("Cad_Vendedor")).size(), 100);
  }
};

// The tests need no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestRefusedRows)
#include "tst_refused_rows.moc"
