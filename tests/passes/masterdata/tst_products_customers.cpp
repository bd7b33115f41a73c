/*
 * Runs the products and customers passes against a throwaway head office (matriz) and branch
 * (filial), then reads the branch back to see which rows arrived. A test fills both databases with
 * stamped rows, calls a pass through the helper that turns a database error into text, and
 * compares that text and the surviving keys. What is selected depends on the newest stamp already
 * on the branch, so the branch rows are part of the setup and not mere background. The ECF number
 * set on the branch decides whether the product catalogue is emptied first. The databases are
 * local to a test function, so data rows do not affect one another.
 */
#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/Values.h"
#include "passes/masterdata/MasterDataPasses.h"

#include <QTest>

using testing::TwoDatabases;

namespace {

// Dereferences the parse result unchecked, so the text must be one db::parseDateTime accepts. Both
// the bare date and the form with milliseconds are used below.
QDateTime at(const QString& text) { return *db::parseDateTime(text); }

// Returns the confirmation on success and the error text on a DbError, so a test can check either
// through one string. A new context is built on each call, over the session the databases keep,
// which is what lets one test run a pass several times.
QString run(TwoDatabases& dbs, passes::PassResult (*pass)(passes::PassContext&)) {
  try {
    passes::PassContext context(dbs.session());
    return pass(context).confirmation;
  } catch (const db::DbError& error) {
    return error.text();
  }
}

// Only the first selected column of the branch is kept, as text. The order is that of the query,
// so a query that can return several rows needs its own ORDER BY before being compared with a
// list.
QStringList column(TwoDatabases& dbs, const QString& sql) {
  QStringList out;
  for (const QVariantList& row : dbs.rows(dbs.filial(), sql)) out.append(row[0].toString());
  return out;
}

// The old row goes first, so that a second call replaces the number and the branch never holds two
// ECF rows to choose from.
void setEcf(TwoDatabases& dbs, int nf) {
  dbs.exec(dbs.filial(), "DELETE FROM ECF");
  dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (:nf)", {{":nf", nf}});
}

using Pass = passes::PassResult (*)(passes::PassContext&);

}  // namespace

class TestProductsCustomers : public QObject {
  Q_OBJECT

 private slots:
  // A row stamped exactly one day before the branch's newest stamp: the registers select it
  // (>=), their group tables do not (>).
  void boundaryOneDayBeforeTheMark_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("pass");  // 0 products, 1 customers
    QTest::addColumn<bool>("selected");
    QTest::newRow("products >=") << "Cad_Produtos"
                                 << "Produto" << 0 << true;
    QTest::newRow("product groups >") << "Cad_Grupos"
                                      << "Grupo" << 0 << false;
    QTest::newRow("customers >=") << "Cad_Clientes"
                                  << "Cliente" << 1 << true;
    QTest::newRow("customer groups >") << "Cad_GruposClientes"
                                       << "Grupo" << 1 << false;
  }

  // The branch's newest stamp is K0's, 2024-05-10 12:00, so the mark one day before is 2024-05-09
  // 12:00, exactly K1's stamp. A table selected with >= receives K1; one selected with > keeps K0
  // alone. A millisecond's difference in either stamp would stop the test from telling the two
  // operators apart.
  void boundaryOneDayBeforeTheMark() {
    QFETCH(QString, table);
    QFETCH(QString, key);
    QFETCH(int, pass);
    QFETCH(bool, selected);
    TwoDatabases dbs;
    dbs.insert(dbs.filial(), table,
               {{key, "K0"}, {"Sincronizacao", at("2024-05-10 12:00:00.000")}});
    dbs.insert(dbs.matriz(), table,
               {{key, "K1"}, {"Sincronizacao", at("2024-05-09 12:00:00.000")}});
    // Indexed by the "pass" column of the data, so the order here must stay products, then
    // customers.
    const Pass passes[] = {passes::productsPass, passes::customersPass};
    // The pass confirms whether or not K1 was selected, so this only rules out an error; the keys
    // compared next carry the result.
    QVERIFY(run(dbs, passes[pass]).contains("atualizados com sucesso."));
    QCOMPARE(column(dbs, QStringLiteral("SELECT %1 FROM %2 ORDER BY 1").arg(key, table)),
             selected ? QStringList({"K0", "K1"}) : QStringList({"K0"}));
  }

  // Both head-office rows share the key P1 and the stamp, so only their order can decide: the one
  // inserted later, "segundo", must win. The comparison with a one-item list also proves that
  // neither the branch's "velho" nor "primeiro" stays beside it.
  void duplicateProductKeysKeepTheLaterRow() {
    TwoDatabases dbs;
    dbs.insert(dbs.filial(), "Cad_Produtos",
               {{"Produto", "P1"}, {"Descricao", "velho"}, {"Sincronizacao", at("2024-01-01")}});
    dbs.insert(dbs.matriz(), "Cad_Produtos",
               {{"Produto", "P1"}, {"Descricao", "primeiro"}, {"Sincronizacao", at("2024-01-02")}});
    dbs.insert(dbs.matriz(), "Cad_Produtos",
               {{"Produto", "P1"}, {"Descricao", "segundo"}, {"Sincronizacao", at("2024-01-02")}});
    QCOMPARE(run(dbs, passes::productsPass), QStringLiteral("Produtos atualizados com sucesso."));
    QCOMPARE(column(dbs, "SELECT Descricao FROM Cad_Produtos"), QStringList{"segundo"});
  }

  void fullReloadForSomeBranches_data() {
    QTest::addColumn<int>("ecf");
    QTest::addColumn<QStringList>("catalogue");
    // A reload removes LOCAL, which the head office does not have, but it still selects by stamp:
    // the head office's OLD row of 1978-12-30 12:00 is not brought back.
    const QStringList reloaded{"NEW"};
    // Without a reload, the branch's own OLD and LOCAL stay and NEW is added, its stamp being
    // equal to the branch's newest and so after the mark one day earlier.
    const QStringList incremental{"LOCAL", "NEW", "OLD"};
    QTest::newRow("157 reloads") << 157 << reloaded;
    QTest::newRow("158 reloads") << 158 << reloaded;
    QTest::newRow("156 is incremental") << 156 << incremental;
    QTest::newRow("91 is incremental") << 91 << incremental;
    // A negative number tells the test not to call setEcf at all.
    QTest::newRow("no ECF row is incremental") << -1 << incremental;
  }

  void fullReloadForSomeBranches() {
    QFETCH(int, ecf);
    QFETCH(QStringList, catalogue);
    TwoDatabases dbs;
    if (ecf >= 0) setEcf(dbs, ecf);
    dbs.insert(dbs.filial(), "Cad_Produtos",
               {{"Produto", "OLD"}, {"Sincronizacao", at("1978-12-30 12:00:00.000")}});
    dbs.insert(dbs.filial(), "Cad_Produtos",
               {{"Produto", "LOCAL"}, {"Sincronizacao", at("2024-01-01")}});
    dbs.insert(dbs.matriz(), "Cad_Produtos",
               {{"Produto", "OLD"}, {"Sincronizacao", at("1978-12-30 12:00:00.000")}});
    dbs.insert(dbs.matriz(), "Cad_Produtos",
               {{"Produto", "NEW"}, {"Sincronizacao", at("2024-01-01")}});
    // Groups follow the normal rule whatever the ECF number.
    dbs.insert(dbs.filial(), "Cad_Grupos", {{"Grupo", "G0"}, {"Sincronizacao", at("2024-01-01")}});
    QCOMPARE(run(dbs, passes::productsPass), QStringLiteral("Produtos atualizados com sucesso."));
    QCOMPARE(column(dbs, "SELECT Produto FROM Cad_Produtos ORDER BY 1"), catalogue);
    // G0 is missing from the head office, so it would vanish if the reload for 157 and 158 emptied
    // the groups too.
    QCOMPARE(column(dbs, "SELECT Grupo FROM Cad_Grupos"), QStringList{"G0"});
  }

  // Two runs on the same session with the number changed in between. The first leaves LOCAL alone;
  // the second sees 157 and empties the catalogue, and as the head office has no products nothing
  // comes back. A number remembered from the first run would leave LOCAL in place.
  void ecfNumberIsReadOnEveryRun() {
    TwoDatabases dbs;
    setEcf(dbs, 1);
    dbs.insert(dbs.filial(), "Cad_Produtos",
               {{"Produto", "LOCAL"}, {"Sincronizacao", at("2024-01-01")}});
    QVERIFY(run(dbs, passes::productsPass).endsWith("sucesso."));
    QCOMPARE(column(dbs, "SELECT Produto FROM Cad_Produtos"), QStringList{"LOCAL"});
    setEcf(dbs, 157);
    QVERIFY(run(dbs, passes::productsPass).endsWith("sucesso."));
    QCOMPARE(column(dbs, "SELECT Produto FROM Cad_Produtos"), QStringList{});
  }

  void failedReloadLeavesTheCatalogueAndSkipsGroups() {
    TwoDatabases dbs;
    setEcf(dbs, 157);
    for (const char* p : {"A", "B", "C"})
      dbs.insert(dbs.filial(), "Cad_Produtos",
                 {{"Produto", p}, {"Descricao", "na filial"}, {"Sincronizacao", at("2024-01-01")}});
    // A is acceptable and could be copied before B fails. Finding "na filial" and not "novo" on it
    // afterwards shows that the copy and the emptying were undone together.
    dbs.insert(dbs.matriz(), "Cad_Produtos",
               {{"Produto", "A"}, {"Descricao", "novo"}, {"Sincronizacao", at("2024-02-01")}});
    // Descricao takes 60 characters, so these 61 make the branch refuse B.
    dbs.exec(dbs.matriz(),
             "INSERT INTO Cad_Produtos (Produto, Descricao, Sincronizacao) VALUES "
             "('B', :d, '2024-02-01 00:00:00.000')",
             {{":d", QString(61, u'x')}});
    dbs.insert(dbs.matriz(), "Cad_Grupos", {{"Grupo", "G1"}, {"Sincronizacao", at("2024-02-01")}});
    const QString error = run(dbs, passes::productsPass);
    QVERIFY2(error.startsWith("Invalid value for field 'Descricao'"), qPrintable(error));
    QCOMPARE(column(dbs, "SELECT Produto || ':' || Descricao FROM Cad_Produtos ORDER BY 1"),
             (QStringList{"A:na filial", "B:na filial", "C:na filial"}));
    // G1 is ready to be copied, but the failed products end the pass before the groups.
    QCOMPARE(column(dbs, "SELECT Grupo FROM Cad_Grupos"), QStringList{});
    // Both head-office stamps were filled before the copy began.
    QCOMPARE(dbs.scalar(dbs.matriz(), "SELECT COUNT(*) FROM Cad_Grupos WHERE Sincronizacao IS NULL")
                 .toInt(),
             0);
  }

  // Both head-office tables' null stamps are filled before either copy starts, even when the
  // first copy fails and the second is skipped.
  void nullStampsOfBothTablesFilled_data() {
    QTest::addColumn<int>("pass");  // 0 products, 1 customers
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");  // a column of 60 characters
    QTest::addColumn<QString>("second");
    QTest::newRow("products") << 0 << "Cad_Produtos"
                              << "Produto"
                              << "Descricao"
                              << "Cad_Grupos";
    QTest::newRow("customers") << 1 << "Cad_Clientes"
                               << "Cliente"
                               << "Nome"
                               << "Cad_GruposClientes";
  }
  // A fits and B is one character too long, so the first table fails after its stamps are filled.
  // The second table is never copied, yet its stamps must be filled as well.
  void nullStampsOfBothTablesFilled() {
    QFETCH(int, pass);
    QFETCH(QString, first);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, second);
    TwoDatabases dbs;
    dbs.insert(dbs.matriz(), first, {{key, "A"}, {text, "cabe"}});
    dbs.exec(dbs.matriz(),
             QStringLiteral("INSERT INTO %1 (%2, %3) VALUES ('B', :d)").arg(first, key, text),
             {{":d", QString(61, u'x')}});
    dbs.insert(dbs.matriz(), second, {{"Grupo", "G1"}});
    const QString error = run(dbs, pass == 0 ? passes::productsPass : passes::customersPass);
    QVERIFY2(error.startsWith(QStringLiteral("Invalid value for field '%1'").arg(text)),
             qPrintable(error));
    // A alone would have fitted; the count of 0 shows the table is copied whole or not at all.
    QCOMPARE(column(dbs, "SELECT COUNT(*) FROM " + first), QStringList{"0"});
    for (const QString& table : {first, second}) {
      // DISTINCT must give the single value 1980-01-01. A stamp left null, in either table, would
      // come back as a second or a different row.
      QCOMPARE(dbs.rows(dbs.matriz(), "SELECT DISTINCT Sincronizacao FROM " + table),
               (QList<QVariantList>{{db::makeDateTime(QDate(1980, 1, 1))}}));
    }
  }

  // Both group tables use G1 as key. Changing the product group and running the products pass
  // again must update Cad_Grupos only; a delete or update aimed at the wrong table would disturb
  // "Atacado".
  void customerAndProductGroupsShareAKey() {
    TwoDatabases dbs;
    dbs.insert(dbs.matriz(), "Cad_Grupos",
               {{"Grupo", "G1"}, {"Descricao", "Bebidas"}, {"Sincronizacao", at("2024-01-02")}});
    dbs.insert(dbs.matriz(), "Cad_GruposClientes",
               {{"Grupo", "G1"}, {"Descricao", "Atacado"}, {"Sincronizacao", at("2024-01-02")}});
    QVERIFY(run(dbs, passes::productsPass).endsWith("sucesso."));
    QVERIFY(run(dbs, passes::customersPass).endsWith("sucesso."));
    // No WHERE is needed, as G1 is the only row. Its new stamp, 2024-01-03, is after the mark of
    // 2024-01-01 that the branch's 2024-01-02 copy gives.
    dbs.exec(dbs.matriz(), "UPDATE Cad_Grupos SET Descricao = 'Frios', Sincronizacao = :s",
             {{":s", at("2024-01-03")}});
    QVERIFY(run(dbs, passes::productsPass).endsWith("sucesso."));
    QCOMPARE(column(dbs, "SELECT Descricao FROM Cad_Grupos"), QStringList{"Frios"});
    QCOMPARE(column(dbs, "SELECT Descricao FROM Cad_GruposClientes"), QStringList{"Atacado"});
  }

  // 157 is a number that makes the products pass reload. Here C0, unknown to the head office, must
  // survive beside C1, so the customers pass has to ignore the ECF.
  void customersPassEmptiesNothingForAnyEcf() {
    TwoDatabases dbs;
    setEcf(dbs, 157);
    dbs.insert(dbs.filial(), "Cad_Clientes",
               {{"Cliente", "C0"}, {"Sincronizacao", at("2024-01-05")}});
    dbs.insert(dbs.matriz(), "Cad_Clientes",
               {{"Cliente", "C1"}, {"Sincronizacao", at("2024-01-05")}});
    QCOMPARE(run(dbs, passes::customersPass), QStringLiteral("Clientes atualizados com sucesso."));
    QCOMPARE(column(dbs, "SELECT Cliente FROM Cad_Clientes ORDER BY 1"), (QStringList{"C0", "C1"}));
  }
};

// Runs the tests under a QCoreApplication, without a display. The .moc included after it is needed
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestProductsCustomers)
#include "tst_products_customers.moc"
