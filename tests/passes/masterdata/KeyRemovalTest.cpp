// The removals of a copy run as one statement over the branch table, and the products' removals
// only where a key may repeat: the outcome must be that of one removal per selected row, with
// and without an index on the key, and whatever the key column's type or collation.

#include "TwoDatabases.h"

#include "Schema.h"
#include "db/Values.h"
#include "passes/masterdata/MasterDataPasses.h"

#include <QTest>

namespace {

// Runs a whole pass between a head-office and a branch database, then compares the branch's rows
// and the pass's counters with what is expected. A row is written as "key=text" wherever it
// appears: in what fills the databases, in what is expected and in what is read back. The products
// test varies the index, collation and type of the branch's key; the suppliers test covers the
// form in which a repeated key stays twice. Both sort the rows before comparing, so their order in
// the table is not under test.
const QString kNull = QStringLiteral("<null>");
// Rows on both sides carry this one stamp, yet the cases expect all head-office rows to be
// selected: a stamp equal to the branch's own still counts as due.
const QDateTime kStamp = db::makeDateTime(QDate(2025, 1, 10), QTime(8, 0));

// An empty key is the empty text, not a null one (which the driver stores as NULL).
QVariant keyOf(const QString& key) {
  // The marker stands for a null key in the cases, so no case can use that text as a real key.
  if (key == kNull) return QVariant();
  return key.isEmpty() ? QVariant(QStringLiteral("")) : QVariant(key);
}

}  // namespace

class KeyRemovalTest : public QObject {
  Q_OBJECT

 private slots:
  void products_data() {
    QTest::addColumn<QString>("branchSetup");  // statements, ';'-separated
    QTest::addColumn<QStringList>("branchRows");
    QTest::addColumn<QStringList>("headOfficeRows");  // in selection order
    QTest::addColumn<QStringList>("expected");
    const QString index = QStringLiteral("CREATE INDEX produto ON Cad_Produtos (Produto)");
    const QString unique = QStringLiteral("CREATE UNIQUE INDEX produto ON Cad_Produtos (Produto)");
    // These two are not SQL: products() knows them by the leading '<' and rebuilds the table with
    // another definition of Produto.
    const QString noCase = QStringLiteral("<nocase>");
    const QString integer = QStringLiteral("<integer>");
    const auto rows = [](std::initializer_list<const char*> list) {
      QStringList out;
      for (const char* row : list) out.append(QString::fromUtf8(row));
      return out;
    };

    QTest::newRow("repeated key keeps the later row")
        << QString() << QStringList() << rows({"A=first", "A=second"}) << rows({"A=second"});
    // The index would refuse A=second while A=first is there, so the earlier row has to go before
    // the later one is inserted.
    QTest::newRow("repeated key under a unique index")
        << unique << QStringList() << rows({"A=first", "A=second"}) << rows({"A=second"});
    QTest::newRow("copy replaced, unselected row kept")
        << QString() << rows({"A=old", "Z=other"}) << rows({"A=new"}) << rows({"A=new", "Z=other"});
    QTest::newRow("copy replaced and key repeated, indexed")
        << index << rows({"A=old", "Z=other"}) << rows({"A=1", "B=b", "A=2"})
        << rows({"A=2", "B=b", "Z=other"});
    QTest::newRow("copy replaced under a unique index")
        << unique << rows({"A=old", "B=old"}) << rows({"B=new", "A=new"})
        << rows({"A=new", "B=new"});
    // ab takes out Ab, then AB takes out ab. Keys compared byte by byte would leave all three.
    QTest::newRow("keys equal without regard to case")
        << noCase << rows({"Ab=old"}) << rows({"ab=1", "X=x", "AB=2"}) << rows({"AB=2", "X=x"});
    // The INTEGER column stores 0008 as 8, and both 7 and 007 as 7, so a key must be matched as
    // the branch holds it and not as the head office spells it.
    QTest::newRow("keys equal as numbers")
        << integer << rows({"0008=old"}) << rows({"7=1", "8=new", "007=2"})
        << rows({"7=2", "8=new"});
    // In SQL a NULL equals nothing, not even another NULL, so neither row removes the other.
    QTest::newRow("null keys are all kept")
        << QString() << QStringList() << rows({"<null>=1", "<null>=2"})
        << rows({"<null>=1", "<null>=2"});
    // The first row replaces the old empty key; the null key then removes that row and goes in as
    // null itself.
    QTest::newRow("a null key removes the empty key")
        << QString() << rows({"=old"}) << rows({"=1", "<null>=2"}) << rows({"<null>=2"});
  }

  void products() {
    QFETCH(QString, branchSetup);
    QFETCH(QStringList, branchRows);
    QFETCH(QStringList, headOfficeRows);
    QFETCH(QStringList, expected);

    testing::TwoDatabases dbs;
    // The setup comes before the branch rows, since rebuilding the table drops whatever it holds.
    if (branchSetup.startsWith(u'<')) {
      QString sql =
          demo::createTableSql(demo::tableDef(QStringLiteral("Cad_Produtos")), db::Kind::Standard);
      // The text must match the generated definition exactly: replace() changes nothing when it
      // finds no match, so a new definition of Produto in the schema has to be carried over here.
      sql.replace(QStringLiteral("Produto VARCHAR(14)"),
                  branchSetup == u"<nocase>" ? QStringLiteral("Produto VARCHAR(14) COLLATE NOCASE")
                                             : QStringLiteral("Produto INTEGER"));
      dbs.exec(dbs.filial(), QStringLiteral("DROP TABLE Cad_Produtos"));
      dbs.exec(dbs.filial(), sql);
    } else if (!branchSetup.isEmpty()) {
      dbs.exec(dbs.filial(), branchSetup);
    }
    // Field 0 is the key and everything after the first '=' is the text, so "=old" is a row with
    // an empty key.
    for (const QString& row : branchRows) {
      dbs.exec(dbs.filial(),
               QStringLiteral("INSERT INTO Cad_Produtos (Produto, Descricao, Sincronizacao) "
                              "VALUES (:p, :d, :s)"),
               {{QStringLiteral(":p"), keyOf(row.section(u'=', 0, 0))},
                {QStringLiteral(":d"), row.section(u'=', 1)},
                {QStringLiteral(":s"), kStamp}});
    }
    for (const QString& row : headOfficeRows) {
      dbs.insert(dbs.matriz(), QStringLiteral("Cad_Produtos"),
                 {{QStringLiteral("Produto"), keyOf(row.section(u'=', 0, 0))},
                  {QStringLiteral("Descricao"), row.section(u'=', 1)},
                  {QStringLiteral("Sincronizacao"), kStamp}});
    }

    passes::PassContext context(dbs.session());
    passes::productsPass(context);

    QStringList actual;
    for (const QVariantList& row :
         dbs.rows(dbs.filial(), QStringLiteral("SELECT Produto, Descricao FROM Cad_Produtos")))
      actual.append((db::isNull(row[0]) ? kNull : db::asString(row[0])) + u'=' +
                    db::asString(row[1]));
    actual.sort();
    expected.sort();
    QCOMPARE(actual, expected);
    const passes::TableStats& stats = context.finished().at(0);
    QCOMPARE(stats.selected, headOfficeRows.size());
    QCOMPARE(stats.inserted, headOfficeRows.size());
    // What was there plus what was inserted, less what is left, is what was removed: two old rows,
    // three copied and three left make 2.
    QCOMPARE(stats.removed, branchRows.size() + headOfficeRows.size() - expected.size());
  }

  // The plain form removes first, then inserts every selected row: a repeated key stays twice.
  void plainForm() {
    testing::TwoDatabases dbs;
    for (const char* row : {"F1=old", "F2=other"}) {
      const QString text = QString::fromUtf8(row);
      dbs.insert(dbs.filial(), QStringLiteral("Cad_Fornecedores"),
                 {{QStringLiteral("Fornecedor"), text.section(u'=', 0, 0)},
                  {QStringLiteral("Nome"), text.section(u'=', 1)},
                  {QStringLiteral("Sincronizacao"), kStamp}});
    }
    for (const char* row : {"F1=a", "F3=c", "F1=b"}) {
      const QString text = QString::fromUtf8(row);
      dbs.insert(dbs.matriz(), QStringLiteral("Cad_Fornecedores"),
                 {{QStringLiteral("Fornecedor"), text.section(u'=', 0, 0)},
                  {QStringLiteral("Nome"), text.section(u'=', 1)},
                  {QStringLiteral("Sincronizacao"), kStamp}});
    }
    passes::PassContext context(dbs.session());
    passes::suppliersPass(context);
    QStringList actual;
    for (const QVariantList& row :
         dbs.rows(dbs.filial(), QStringLiteral("SELECT Fornecedor, Nome FROM Cad_Fornecedores")))
      actual.append(db::asString(row[0]) + u'=' + db::asString(row[1]));
    actual.sort();
    // F2 stays because the head office selected no row with that key.
    QCOMPARE(actual, QStringList({"F1=a", "F1=b", "F2=other", "F3=c"}));
    // F1=old is the one row removed. F1=b does not take out F1=a, as the inserts begin when the
    // removal is over.
    QCOMPARE(context.finished().at(0).removed, 1);
  }
};

// The class with Q_OBJECT sits in a source file, so its moc output is included below it.
QTEST_GUILESS_MAIN(KeyRemovalTest)
#include "KeyRemovalTest.moc"
