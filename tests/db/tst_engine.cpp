#include "TwoDatabases.h"

#include "db/DbError.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using testing::TwoDatabases;

namespace {

QString errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const db::DbError& error) {
    return error.text();
  }
  return {};
}

}  // namespace

class TestEngine : public QObject {
  Q_OBJECT

 private slots:
  void dateTimesOrderAndReadBack() {
    TwoDatabases dbs;
    const QList<QDateTime> stamps{
        db::makeDateTime(QDate(2024, 5, 17), QTime(13, 45, 30, 123)),
        db::makeDateTime(QDate(2024, 5, 17), QTime(9, 0)),
        db::makeDateTime(QDate(1899, 12, 30)),
        db::makeDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)),
    };
    for (int i = 0; i < stamps.size(); ++i)
      dbs.insert(dbs.filial(), "Cad_Vendedor",
                 {{"Vendedor", QString::number(i)}, {"Sincronizacao", stamps[i]}});
    QCOMPARE(
        db::asDateTime(dbs.scalar(dbs.filial(), "SELECT MAX(Sincronizacao) FROM Cad_Vendedor")),
        stamps[3]);
    QCOMPARE(
        dbs.scalar(dbs.filial(), "SELECT Sincronizacao FROM Cad_Vendedor WHERE Vendedor = '0'"),
        QVariant(stamps[0]));
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM Cad_Vendedor WHERE Sincronizacao >= :s",
                        {{":s", db::makeDateTime(QDate(2024, 5, 17), QTime(9, 0))}})
                 .toInt(),
             3);
  }

  void postChecksEachValue_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown column")
        << "NaoExiste" << QVariant(1) << "TVendedoresFilial: Field 'NaoExiste' not found";
    QTest::newRow("text too long") << "Vendedor" << QVariant(QStringLiteral("1234567"))
                                   << "Invalid value for field 'Vendedor'";
    QTest::newRow("text into a number")
        << "Comissao" << QVariant(QStringLiteral("muito")) << "Invalid value for field 'Comissao'";
    QTest::newRow("text into a date-time") << "Sincronizacao" << QVariant(QStringLiteral("ontem"))
                                           << "Invalid value for field 'Sincronizacao'";
    QTest::newRow("text at full length fits")
        << "Vendedor" << QVariant(QStringLiteral("123456")) << "";
  }

  void postChecksEachValue() {
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    TwoDatabases dbs;
    db::Table table(dbs.filial(), "Cad_Vendedor", "TVendedoresFilial");
    const QString text = errorOf([&] {
      table.insert();
      table.setValue(table.fieldByName(column), value);
      table.post();
    });
    QCOMPARE(text.section(u'\n', 0, 0), error);
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM Cad_Vendedor").toInt(),
             error.isEmpty() ? 1 : 0);
  }

  void requiredColumn() {
    TwoDatabases dbs;
    dbs.exec(dbs.filial(),
             "CREATE TABLE Exigente (Codigo VARCHAR(5) NOT NULL, "
             "Nome VARCHAR(10), Ativo CHAR(1) NOT NULL DEFAULT 'S')");
    db::Table table(dbs.filial(), "Exigente", "TExigente");
    // Left out: the column has no default, so the row cannot be written.
    QCOMPARE(errorOf([&] {
               table.insert();
               table.setValue(table.fieldByName("Nome"), QStringLiteral("x"));
               table.post();
             }).section(u'\n', 0, 0),
             QStringLiteral("Field 'Codigo' must have a value"));
    // Given a null: the same.
    QCOMPARE(errorOf([&] {
               table.insert();
               table.setValue(table.fieldByName("Codigo"), QVariant());
               table.post();
             }).section(u'\n', 0, 0),
             QStringLiteral("Field 'Codigo' must have a value"));
    // A required column with a default may be left out.
    table.insert();
    table.setValue(table.fieldByName("codigo"), QStringLiteral("A1"));
    table.post();
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT Ativo FROM Exigente").toString(),
             QStringLiteral("S"));
  }

  void transactionRollsBackUnlessCommitted() {
    TwoDatabases dbs;
    {
      db::Transaction transaction(dbs.filial());
      dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (1)");
    }
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM ECF").toInt(), 0);
    {
      db::Transaction transaction(dbs.filial());
      dbs.exec(dbs.filial(), "INSERT INTO ECF (NF) VALUES (1)");
      transaction.commit();
    }
    QCOMPARE(dbs.scalar(dbs.filial(), "SELECT COUNT(*) FROM ECF").toInt(), 1);
  }

  void openingFailsClearly_data() {
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<bool>("createFolder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder missing") << "nao-existe" << false << "Filial: a pasta";
    QTest::newRow("database file missing") << "vazia" << true << "Filial: o banco de dados";
  }

  void openingFailsClearly() {
    QFETCH(QString, subfolder);
    QFETCH(bool, createFolder);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(subfolder);
    if (createFolder) QDir().mkpath(path);
    db::NamedDatabase filial(QStringLiteral("Filial"));
    filial.addParam(QStringLiteral("PATH=") + path);
    const QString text = errorOf([&] { filial.open(); });
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    QVERIFY(!filial.connected());
    QVERIFY2(!QFileInfo::exists(QDir(path).filePath("vereveda.db")), "no database is created");
  }

  void missingTableNamesIt() {
    TwoDatabases dbs;
    db::Table table(dbs.filial(), "Cad_Inexistente", "TInexistente");
    const QString text = errorOf([&] { table.open(); });
    QVERIFY2(text.contains("Cad_Inexistente") && text.startsWith("Filial:"), qPrintable(text));
  }

  void driverAndAliasClearEachOther() {
    db::NamedDatabase database(QStringLiteral("Matriz"));
    database.setAliasName(QStringLiteral("Dadiza"));
    QCOMPARE(database.driverName(), QString());
    QCOMPARE(database.kind(), db::Kind::Interbase);
    database.setDriverName(QStringLiteral("STANDARD"));
    QCOMPARE(database.aliasName(), QString());
    QCOMPARE(database.kind(), db::Kind::Standard);
    database.setAliasName(QStringLiteral("LojaSQL"));
    QCOMPARE(database.kind(), db::Kind::MSSQL);
  }

  void integerReadings_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("digits") << QVariant(QStringLiteral("00041")) << "";
    QTest::newRow("empty text") << QVariant(QStringLiteral(""))
                                << "'' is not a valid integer value";
    QTest::newRow("letters") << QVariant(QStringLiteral("A12"))
                             << "'A12' is not a valid integer value";
  }

  void integerReadings() {
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    QCOMPARE(errorOf([&] { db::asInteger(value); }), error);
  }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
