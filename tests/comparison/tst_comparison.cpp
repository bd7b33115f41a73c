// "conferir": the branch compared with the head office, table by table, on every pair of engines,
// and the runner's command around it.
#include "EnginePair.h"
#include "TwoDatabases.h"

#include "DemoData.h"

#include "cli/ComparisonReport.h"
#include "comparison/Comparison.h"
#include "comparison/Repair.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/Values.h"
#include "passes/masterdata/CopyPass.h"
#include "passes/presales/PreSalesTransfer.h"
#include "run/PassCatalog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <functional>
#include <optional>
#include <tuple>

using comparison::DifferenceKind;
using comparison::TableComparison;
using testing::Engine;
using testing::EnginePair;
using testing::shownOf;

// QTest::addColumn and QFETCH carry each test value in a QVariant, which has to know the type. The
// declaration belongs at global scope, ahead of the first test column that uses the type.
Q_DECLARE_METATYPE(Engine)
Q_DECLARE_METATYPE(std::optional<DifferenceKind>)

namespace {

// The branch after one run of every pass from a demonstration head office.
void runEveryPass(config::Session& session, db::NamedDatabase& filial) {
  // Expects a branch freshly prepared by demo::prepareBranch. This is a plain insert, not an
  // insert-if-absent, so a second call on the same branch would try to add the row of key '1'
  // again.
  db::execute(filial,
              QStringLiteral("INSERT INTO Numeracao (Chave, Vendas) VALUES ('1', '00041')"));
  for (const app::PassEntry& entry : app::passCatalog()) app::runPass(entry, session);
}

// An unknown pass name throws instead of giving an empty list, so a misspelt name in a test table
// ends as an error with its text and not as a comparison that found nothing.
std::vector<TableComparison> compare(config::Session& session, const char* pass, int limit = -1) {
  const app::PassEntry* entry = app::findPass(QLatin1String(pass));
  if (!entry) throw db::DbError(QStringLiteral("no pass %1").arg(QLatin1String(pass)));
  return entry->compare(session, limit);
}

// Builds the text form of a key as the comparison lists it, so that key 7 becomes '7'. Apostrophes
// inside the value are not doubled, which suits the plain keys used here.
QString quoted(const QVariant& value) { return u'\'' + db::asString(value) + u'\''; }

// A change made by hand after the passes, and what the comparison must say about it: the key
// (or the part of it) named, and for "diferente" the column.
struct Change {
  // The command name by which app::findPass looks the pass up; its comparison may give several
  // tables, of which the next field picks one.
  const char* pass;
  QString table;
  std::optional<DifferenceKind> kind;         // nothing: the comparison finds no difference
  std::function<QString(EnginePair&)> apply;  // answers the key text expected in the listing
  // Left empty where the verdict is about whole rows; differenceFound then skips the check of the
  // listed columns.
  QString column = {};
};

// Binds :t with every statement, although just the order-line query names it. The helper therefore
// relies on EnginePair::scalar accepting a value for a name the statement does not contain.
QVariant first(EnginePair& pair, db::NamedDatabase& database, const QString& sql) {
  return pair.scalar(database, sql, {{QStringLiteral(":t"), passes::outgoingLineType()}});
}

// Built once, on the first call, and then kept for the whole run. The data function stores an
// index into this vector in each row and the test function looks it up again, so both must see the
// same entries in the same order.
const std::vector<std::pair<const char*, Change>>& changes() {
  static const std::vector<std::pair<const char*, Change>> all{
      {"row deleted",
       {"produtos", QStringLiteral("Cad_Produtos"), DifferenceKind::Missing,
        [](EnginePair& pair) {
          // The key has to be read before the delete: afterwards the branch no longer has it, and
          // the expected text could not be made.
          const QVariant key =
              first(pair, pair.filial(), QStringLiteral("SELECT MAX(Produto) FROM Cad_Produtos"));
          pair.exec(pair.filial(), QStringLiteral("DELETE FROM Cad_Produtos WHERE Produto = :k"),
                    {{QStringLiteral(":k"), key}});
          return QStringLiteral("Produto=") + quoted(key);
        }}},
      {"key duplicated",
       {"vendedores", QStringLiteral("Cad_Vendedor"), DifferenceKind::Duplicated,
        [](EnginePair& pair) {
          // The row is repeated whole, stamp included, so the two branch rows agree in every
          // listed column and the verdict is a duplicate, not a changed value. The insert needs a
          // branch table without a unique index on Vendedor.
          const QVariant key =
              first(pair, pair.filial(), QStringLiteral("SELECT MIN(Vendedor) FROM Cad_Vendedor"));
          pair.exec(pair.filial(),
                    QStringLiteral("INSERT INTO Cad_Vendedor (Vendedor, Nome, Comissao, "
                                   "Sincronizacao) SELECT Vendedor, Nome, Comissao, Sincronizacao "
                                   "FROM Cad_Vendedor WHERE Vendedor = :k"),
                    {{QStringLiteral(":k"), key}});
          return QStringLiteral("Vendedor=") + quoted(key);
        }}},
      {"value changed in one column",
       {"clientes", QStringLiteral("Cad_Clientes"), DifferenceKind::Different,
        [](EnginePair& pair) {
          // Cidade is the one column touched. The stamp stays as the pass wrote it, since a second
          // changed column would break the check that exactly one is named.
          const QVariant key =
              first(pair, pair.filial(), QStringLiteral("SELECT MIN(Cliente) FROM Cad_Clientes"));
          pair.exec(pair.filial(),
                    QStringLiteral("UPDATE Cad_Clientes SET Cidade = :c WHERE Cliente = :k"),
                    {{QStringLiteral(":c"), QStringLiteral("Outra cidade")},
                     {QStringLiteral(":k"), key}});
          return QStringLiteral("Cliente=") + quoted(key);
        },
        QStringLiteral("Cidade")}},
      {"key only at the branch",
       {"fornecedores", QStringLiteral("Cad_Fornecedores"), DifferenceKind::OnlyAtBranch,
        [](EnginePair& pair) {
          // The key must not exist among the demonstration suppliers. The blank in 'ZZ 9' also
          // shows that the listing gives a key with its inner blank kept.
          pair.insert(pair.filial(), QStringLiteral("Cad_Fornecedores"),
                      {{QStringLiteral("Fornecedor"), QStringLiteral("ZZ 9")},
                       {QStringLiteral("Nome"), QStringLiteral("Só na filial")}});
          return QStringLiteral("Fornecedor='ZZ 9'");
        }}},
      {"marked receivable duplicated",
       {"car", QStringLiteral("CAReceber"), DifferenceKind::Duplicated,
        [](EnginePair& pair) {
          // Criador and Sincronizacao are repeated with the rest, so the second row looks as much
          // like the pass's copy as the first. The next case, with Criador 'F' and no stamp, is a
          // receivable that must give no difference at all.
          const QVariant key =
              first(pair, pair.filial(), QStringLiteral("SELECT MIN(Chave) FROM CAReceber"));
          pair.exec(pair.filial(),
                    QStringLiteral("INSERT INTO CAReceber (Chave, Cliente, Emissao, Vencimento, "
                                   "Valor, Historico, Criador, Sincronizacao) SELECT Chave, "
                                   "Cliente, Emissao, Vencimento, Valor, Historico, Criador, "
                                   "Sincronizacao FROM CAReceber WHERE Chave = :k"),
                    {{QStringLiteral(":k"), key}});
          return QStringLiteral("Chave=") + quoted(key);
        }}},
      {"receivable entered at the branch",
       {"car", QStringLiteral("CAReceber"), std::nullopt,
        [](EnginePair& pair) {
          // Unlike the supplier known just to the branch, this row may not even count as
          // OnlyAtBranch: the expected total for CAReceber is zero.
          pair.insert(pair.filial(), QStringLiteral("CAReceber"),
                      {{QStringLiteral("Chave"), QStringLiteral("F1")},
                       {QStringLiteral("Cliente"), QStringLiteral("C1")},
                       {QStringLiteral("Emissao"), QDate(2024, 5, 2)},
                       {QStringLiteral("Criador"), QStringLiteral("F")}});
          // An empty text is enough here, because differenceFound returns before it looks at the
          // key when no kind is expected.
          return QString();
        }}},
      {"column only at the branch",
       {"vendedores", QStringLiteral("Cad_Vendedor"), std::nullopt,
        [](EnginePair& pair) {
          // A column of the branch's own is no copy's: its values are never compared.
          try {
            // ADD stands without the word COLUMN, which Firebird does not accept in this
            // statement.
            pair.exec(pair.filial(), QStringLiteral("ALTER TABLE Cad_Vendedor ADD Meta INTEGER"));
          } catch (const db::DbError&) {
            // Added for an earlier pair on the same server database.
          }
          // Gives every branch row a value that is not null, so the column would show up as a
          // difference in each of them if the comparison did read it.
          pair.exec(pair.filial(), QStringLiteral("UPDATE Cad_Vendedor SET Meta = 7"));
          return QString();
        }}},
      {"order line missing",
       {"prevendas", QStringLiteral("Pedidos"), DifferenceKind::Missing,
        [](EnginePair& pair) {
          // The order is chosen through its lines, so it is sure to have one to lose. The order's
          // own row in Pedidos stays; the lost line must still be told as one Missing entry of
          // Pedidos, named by the order's number.
          const QVariant number =
              first(pair, pair.filial(),
                    QStringLiteral("SELECT MIN(Chave1) FROM MovimentoPedidos WHERE Tipo = :t"));
          const QVariant line = pair.scalar(
              pair.filial(),
              QStringLiteral("SELECT MIN(Chave2) FROM MovimentoPedidos WHERE Chave1 = :n"),
              {{QStringLiteral(":n"), number}});
          pair.exec(pair.filial(), QStringLiteral("DELETE FROM MovimentoPedidos WHERE Chave2 = :l"),
                    {{QStringLiteral(":l"), line}});
          return QStringLiteral("(número %1)").arg(db::asString(number));
        }}},
      {"order missing",
       {"prevendas", QStringLiteral("Pedidos"), DifferenceKind::Missing,
        [](EnginePair& pair) {
          // Just the row in Pedidos goes, while its lines stay in MovimentoPedidos. The comparison
          // must still count one difference for the order, not one more for each line left behind.
          const QVariant number =
              first(pair, pair.filial(), QStringLiteral("SELECT MAX(Chave) FROM Pedidos"));
          pair.exec(pair.filial(), QStringLiteral("DELETE FROM Pedidos WHERE Chave = :n"),
                    {{QStringLiteral(":n"), number}});
          return QStringLiteral("(número %1)").arg(db::asString(number));
        }}},
  };
  return all;
}

// A head office that repeats a key (no primary key on its tables): the key's second row, with
// another text in one column, comes after the first in the head office's own order. The pass keeps
// what its copy leaves: the products their last row, the other tables and the receivables every
// row.
struct RepeatedKey {
  const char* pass;
  QString table;
  QString key;
  // Serves as the column list of the INSERT and, after one replacement, as its SELECT list, so the
  // order matches by itself. The name in told has to occur in this text once and in no longer
  // name, because the replacement goes by plain text.
  QString copied;  // every column a copy row carries
  QString told;    // the text column that tells the two rows apart
  // A numeric column other than told, since ValueChanged writes 1.25 to it and then finds the row
  // by told.
  QString changed;
};

// Test rows hold an index into this list. The products stand for a table that keeps one row for a
// repeated key, the sellers and receivables for tables that keep every row, and the data function
// chooses the expected verdict by that.
const std::vector<RepeatedKey>& repeatedKeys() {
  static const std::vector<RepeatedKey> all{
      {"produtos", QStringLiteral("Cad_Produtos"), QStringLiteral("Produto"),
       QStringLiteral("Produto, Descricao, Grupo, Unidade, CodigoBarras, PrecoVenda, PrecoCusto, "
                      "Estoque, Ativo, Cadastro, Sincronizacao"),
       QStringLiteral("Descricao"), QStringLiteral("PrecoVenda")},
      {"vendedores", QStringLiteral("Cad_Vendedor"), QStringLiteral("Vendedor"),
       QStringLiteral("Vendedor, Nome, Comissao, Sincronizacao"), QStringLiteral("Nome"),
       QStringLiteral("Comissao")},
      {"car", QStringLiteral("CAReceber"), QStringLiteral("Chave"),
       QStringLiteral("Chave, Cliente, Emissao, Vencimento, Valor, Historico, Criador, "
                      "Sincronizacao"),
       QStringLiteral("Historico"), QStringLiteral("Valor")},
  };
  return all;
}

// Marks the later row in the told column, so statements can pick it out among rows of the same
// key. It must differ from the text the demonstration data gives that column.
const QString kRepeated = QStringLiteral("Repetido");

// What is done at the branch to the repeated key's later copy after the pass.
enum class BranchEdit { None, ValueChanged, CopyRemoved, CopyAdded, EarlierText };

// Answers a pointer into the caller's vector, or null when no table has that name. The vector must
// outlive the pointer, so callers keep the comparison in a local variable and check for null
// before use.
const TableComparison* tableOf(const std::vector<TableComparison>& tables, const QString& name) {
  for (const TableComparison& table : tables)
    if (table.table == name) return &table;
  return nullptr;
}

// Adds up every kind, rows known just to the branch included. The total can therefore be 1 while
// inStep() is still true; for the counts 5, 0, 2, 0, 0 it is 7.
qint64 differencesIn(const TableComparison& table) {
  qint64 total = 0;
  for (qint64 count : table.counts) total += count;
  return total;
}

// A key column's type for each kind, "embedded;firebird;odbc", or one for all.
QString typeFor(const QString& types, db::Kind kind) {
  // Empty parts are kept by split, so ";VARCHAR(10);" gives three parts with a type for the middle
  // kind alone. Such a case must be paired just with engines whose part is filled, and a text of
  // two parts would leave the third kind without an entry.
  const QStringList parts = types.split(u';');
  if (parts.size() == 1) return parts[0];
  return parts[kind == db::Kind::Standard ? 0 : kind == db::Kind::Interbase ? 1 : 2];
}

// "João" as Windows-1252 bytes, which the embedded kind keeps as an older program wrote them.
const QByteArray kLegacyJoao = QByteArray::fromHex("4a6fe36f");

// A key as a row writes it: "i:7" a number, "s:07" a text, "w:" the legacy bytes.
QVariant keyOf(const QString& form) {
  // The prefix decides the type of the bound value, not just its text: "i:99" binds the number 99,
  // while "s:007" binds a text whose zeros survive until the column's own type converts it.
  if (form.startsWith(u"i:")) return form.mid(2).toLongLong();
  // Byte e3 followed by 6f is not valid UTF-8, so a QString could not take these bytes to the
  // database unchanged. They travel as a QByteArray, and the insert casts them to text.
  if (form.startsWith(u"w:")) return kLegacyJoao;
  return form.mid(2);
}

// What is done by hand at the branch, after the pass, to the rows of one name.
enum class RowEdit { Changed, Removed, CopiedAgain };

}  // namespace

// Has to stand outside the unnamed namespace, because it specialises a Qt template, yet after the
// enum it names and before the class whose test columns use it.
Q_DECLARE_METATYPE(RowEdit)

namespace {}  // namespace

Q_DECLARE_METATYPE(BranchEdit)

class Comparisons : public QObject {
  Q_OBJECT

 private:
  // The pair of the current row, prepared as given.
  static std::unique_ptr<EnginePair> openPrepared(const std::function<void(EnginePair&)>& prepare) {
    // QFETCH works in a helper because it reads the current test row, whichever function asks.
    // Every test that calls this must have columns named exactly matriz and filial. The result may
    // be null, on which callers return at once.
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    return testing::openPairForTest(matriz, filial, prepare);
  }

  // The common starting point: a branch that has just had every pass. Like openPrepared it reads
  // the row's two engine columns, and its callers also stop on null.
  std::unique_ptr<EnginePair> open() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    return testing::openPairForTest(matriz, filial, [](EnginePair& pair) {
      // The number is how many products the head office gets, as command() shows when it fills 40
      // and expects 40 in the summary. The order matters: the passes read the filled head office
      // and write to the prepared branch.
      demo::fillHeadOffice(pair.matriz(), 12);
      demo::prepareBranch(pair.filial(), 1);
      runEveryPass(pair.session(), pair.filial());
    });
  }

  // Six of the nine possible pairs, chosen so that each engine stands at least once on either
  // side. The pairs that join two servers are limited to Firebird with itself.
  static std::vector<std::pair<Engine, Engine>> allPairs() {
    return {{Engine::Embedded, Engine::Embedded}, {Engine::Firebird, Engine::Embedded},
            {Engine::Embedded, Engine::Firebird}, {Engine::Firebird, Engine::Firebird},
            {Engine::Odbc, Engine::Embedded},     {Engine::Embedded, Engine::Odbc}};
  }

  static QString pairName(Engine m, Engine f) {
    return testing::engineName(m) + QStringLiteral(" -> ") + testing::engineName(f);
  }

 private slots:
  // Qt Test finds the rows of a test by its name with _data added, so the two functions must be
  // renamed together. Values enter with << in the order of the addColumn calls and come out of
  // QFETCH by the column's name.
  void inStepAfterEveryPass_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    for (const auto& [m, f] : allPairs()) QTest::newRow(qPrintable(pairName(m, f))) << m << f;
  }
  void inStepAfterEveryPass() {
    auto pair = open();
    if (!pair) return;
    try {
      for (const app::PassEntry& entry : app::passCatalog()) {
        for (const TableComparison& table : entry.compare(pair->session(), -1)) {
          // inStep() does not look at rows known just to the branch, so these are asked for
          // separately: after the passes alone there may be none.
          QVERIFY2(table.inStep() && table.count(DifferenceKind::OnlyAtBranch) == 0,
                   qPrintable(shownOf(table)));
          // A table without rows would be in step whatever the comparison did, so the
          // demonstration data must fill each one for the check above to mean something.
          QVERIFY2(table.matrizRows > 0, qPrintable(table.table));
          // Every head-office row of a master-data table has its one copy.
          if (entry.commandName != u"prevendas") QCOMPARE(table.filialRows, table.matrizRows);
        }
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  void differenceFound_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    // An index stands for the change, since a Change holds a function and is not declared as a
    // meta-type. With six pairs and nine changes the test has 54 rows.
    QTest::addColumn<int>("change");
    for (const auto& [m, f] : allPairs()) {
      for (size_t i = 0; i < changes().size(); ++i) {
        QTest::newRow(
            qPrintable(pairName(m, f) + QStringLiteral(": ") + QLatin1String(changes()[i].first)))
            << m << f << static_cast<int>(i);
      }
    }
  }
  void differenceFound() {
    QFETCH(int, change);
    const Change& expected = changes()[change].second;
    auto pair = open();
    if (!pair) return;
    try {
      // Makes the change and answers the key in one call, so it must come before the comparison.
      // The text is empty for the changes that expect no difference.
      const QString key = expected.apply(*pair);
      const auto tables = compare(pair->session(), expected.pass);
      const TableComparison* table = tableOf(tables, expected.table);
      QVERIFY(table);
      const QString shown = shownOf(*table);
      // Exactly the one difference made, of its kind.
      QVERIFY2(differencesIn(*table) == (expected.kind ? 1 : 0), qPrintable(shown));
      // Two outcomes leave the table in step: nothing found, or a row that just the branch has.
      // The other kinds in the table, Missing, Duplicated and Different, must put it out of step.
      QCOMPARE(table->inStep(), !expected.kind || *expected.kind == DifferenceKind::OnlyAtBranch);
      if (!expected.kind) return;
      QVERIFY2(table->count(*expected.kind) == 1, qPrintable(shown));
      // The comparison ran with the default limit of -1, so what it counted it must also list.
      QCOMPARE(table->listed.size(), size_t(1));
      const comparison::Difference& difference = table->listed.front();
      // A part of the key is enough: for an order the change knows the number, while the listing
      // may say more about the key around it.
      QVERIFY2(difference.key.contains(key), qPrintable(shown + QStringLiteral("\nwanted ") + key));
      if (!expected.column.isEmpty()) {
        QCOMPARE(difference.columns.size(), size_t(1));
        // Both names are lowered because Firebird reports unquoted names in upper case, CIDADE for
        // Cidade.
        QCOMPARE(difference.columns.front().column.toLower(), expected.column.toLower());
      }
      // The other tables of the pass are untouched.
      for (const TableComparison& other : tables)
        if (&other != table) QVERIFY2(other.inStep(), qPrintable(app::summaryLine(other)));
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  void repeatedHeadOfficeKey_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<int>("table");
    QTest::addColumn<BranchEdit>("edit");
    QTest::addColumn<std::optional<DifferenceKind>>("kind");
    struct Edit {
      const char* name;
      BranchEdit edit;
      // One branch row stands for both head-office rows, so it may equal either of them. Given the
      // earlier text it still matches a head-office row, and no difference is expected.
      std::optional<DifferenceKind> oneCopy;  // for the products
      // Each head-office row needs a branch row of its own. Given the earlier text, the branch
      // holds that row twice and the later one not at all, which must count as one changed row and
      // not as one missing and one duplicated.
      std::optional<DifferenceKind> everyCopy;
    };
    const Edit edits[]{
        {"as copied", BranchEdit::None, std::nullopt, std::nullopt},
        {"later copy changed", BranchEdit::ValueChanged, DifferenceKind::Different,
         DifferenceKind::Different},
        {"later copy removed", BranchEdit::CopyRemoved, DifferenceKind::Missing,
         DifferenceKind::Missing},
        {"later copy added again", BranchEdit::CopyAdded, DifferenceKind::Duplicated,
         DifferenceKind::Duplicated},
        // What the pass leaves when it reads the rows in another order, or selects the first only.
        {"later copy as the earlier one", BranchEdit::EarlierText, std::nullopt,
         DifferenceKind::Different},
    };
    // Six pairs, three tables and five edits make 90 rows. Each name joins all three parts, so a
    // failing row can be told and run by itself.
    for (const auto& [m, f] : allPairs()) {
      for (size_t t = 0; t < repeatedKeys().size(); ++t) {
        for (const Edit& edit : edits) {
          QTest::newRow(qPrintable(pairName(m, f) + QStringLiteral(": ") + repeatedKeys()[t].table +
                                   QStringLiteral(", ") + QLatin1String(edit.name)))
              << m << f << static_cast<int>(t) << edit.edit
              << (repeatedKeys()[t].table == u"Cad_Produtos" ? edit.oneCopy : edit.everyCopy);
        }
      }
    }
  }
  void repeatedHeadOfficeKey() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    QFETCH(int, table);
    QFETCH(BranchEdit, edit);
    QFETCH(std::optional<DifferenceKind>, kind);
    const RepeatedKey& repeated = repeatedKeys()[table];
    // Assigned by the lambda below while the pair is being prepared and read again after it, so it
    // has to live outside and be captured by reference.
    QVariant key;
    auto pair = testing::openPairForTest(matriz, filial, [&](EnginePair& p) {
      demo::fillHeadOffice(p.matriz(), 12);
      key = p.scalar(p.matriz(),
                     QStringLiteral("SELECT MIN(%1) FROM %2").arg(repeated.key, repeated.table));
      // A stamp of its own: the pass's filling of null stamps would move a row on a server that
      // writes an updated row anew, after the copy.
      p.exec(p.matriz(),
             QStringLiteral("UPDATE %1 SET Sincronizacao = :s WHERE %2 = :k")
                 .arg(repeated.table, repeated.key),
             {{QStringLiteral(":s"), QDateTime(QDate(2025, 3, 1), QTime(12, 0))},
              {QStringLiteral(":k"), key}});
      QString selected = repeated.copied;
      // Puts a parameter in the place of the told column: for the sellers the list becomes
      // "Vendedor, CAST(:v AS VARCHAR(60)), Comissao, Sincronizacao". The cast gives the parameter
      // a type, without which Firebird refuses it in a SELECT list.
      selected.replace(repeated.told, QStringLiteral("CAST(:v AS VARCHAR(60))"));
      // Must follow the update above: the SELECT then carries the new stamp into the second row,
      // and the two differ in the told column alone. At this point one row has the key, so one is
      // added.
      p.exec(p.matriz(),
             QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %1 WHERE %4 = :k")
                 .arg(repeated.table, repeated.copied, selected, repeated.key),
             {{QStringLiteral(":v"), kRepeated}, {QStringLiteral(":k"), key}});
      demo::prepareBranch(p.filial(), 1);
      runEveryPass(p.session(), p.filial());
    });
    if (!pair) return;
    try {
      // Begins with the table's name because it is put after "DELETE FROM " as well as after
      // "SELECT ... FROM ". For the products it finds the branch's single row, as the pass left
      // the later text there.
      const QString laterCopy = QStringLiteral("%1 WHERE %2 = :k AND %3 = :v")
                                    .arg(repeated.table, repeated.key, repeated.told);
      const testing::Values which{{QStringLiteral(":k"), key}, {QStringLiteral(":v"), kRepeated}};
      switch (edit) {
        case BranchEdit::None:
          break;
        case BranchEdit::ValueChanged:
          // The told column keeps its text, so the row is still known as the later one and the
          // listing may name just the changed column.
          pair->exec(pair->filial(),
                     QStringLiteral("UPDATE %1 SET %2 = :c WHERE %3 = :k AND %4 = :v")
                         .arg(repeated.table, repeated.changed, repeated.key, repeated.told),
                     {{QStringLiteral(":c"), 1.25},
                      {QStringLiteral(":k"), key},
                      {QStringLiteral(":v"), kRepeated}});
          break;
        case BranchEdit::EarlierText: {
          // The earlier text is asked of the head office, because for the products the branch has
          // kept the later row alone. Without the later text one row is left, so MIN simply reads
          // it.
          const QVariant earlier =
              pair->scalar(pair->matriz(),
                           QStringLiteral("SELECT MIN(%1) FROM %2 WHERE %3 = :k AND %1 <> :v")
                               .arg(repeated.told, repeated.table, repeated.key),
                           which);
          pair->exec(pair->filial(),
                     QStringLiteral("UPDATE %1 SET %2 = :e WHERE %3 = :k AND %2 = :v")
                         .arg(repeated.table, repeated.told, repeated.key),
                     {{QStringLiteral(":e"), earlier},
                      {QStringLiteral(":k"), key},
                      {QStringLiteral(":v"), kRepeated}});
          break;
        }
        case BranchEdit::CopyRemoved:
          pair->exec(pair->filial(), QStringLiteral("DELETE FROM ") + laterCopy, which);
          break;
        case BranchEdit::CopyAdded:
          // Repeats the one row that carries the later text: the products go from one branch row
          // to two for the key, the other tables from two to three. Either way a single row is too
          // many.
          pair->exec(pair->filial(),
                     QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM ")
                             .arg(repeated.table, repeated.copied) +
                         laterCopy,
                     which);
          break;
      }
      const auto tables = compare(pair->session(), repeated.pass);
      const TableComparison* compared = tableOf(tables, repeated.table);
      QVERIFY(compared);
      const QString shown = shownOf(*compared);
      QVERIFY2(differencesIn(*compared) == (kind ? 1 : 0), qPrintable(shown));
      // A verdict withdrawn at the key's later row is not listed either.
      QVERIFY2(compared->listed.size() == (kind ? 1u : 0u), qPrintable(shown));
      if (!kind) return;
      QVERIFY2(compared->count(*kind) == 1, qPrintable(shown));
      const comparison::Difference& difference = compared->listed.front();
      QVERIFY2(difference.key.contains(repeated.key + u'=' + quoted(key)), qPrintable(shown));
      if (*kind == DifferenceKind::Different) {
        QVERIFY2(difference.columns.size() == 1, qPrintable(shown));
        // EarlierText rewrites the told column, while ValueChanged writes to the other one, so the
        // name expected here follows the edit.
        QCOMPARE(difference.columns.front().column.toLower(),
                 (edit == BranchEdit::EarlierText ? repeated.told : repeated.changed).toLower());
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // A head-office value its branch column cannot hold is named as one the pass would refuse.
  void refusedValue() {
    auto pair = testing::openPairForTest(Engine::Embedded, Engine::Embedded, [](EnginePair& p) {
      demo::fillHeadOffice(p.matriz(), 5);
      demo::prepareBranch(p.filial(), 1);
      runEveryPass(p.session(), p.filial());
    });
    if (!pair) return;
    const QVariant key =
        pair->scalar(pair->matriz(), QStringLiteral("SELECT MIN(Vendedor) FROM Cad_Vendedor"));
    // The embedded head office keeps any length; the branch column takes 60 characters.
    pair->exec(pair->matriz(),
               QStringLiteral("UPDATE Cad_Vendedor SET Nome = :n WHERE Vendedor = :k"),
               {{QStringLiteral(":n"), QString(61, u'x')}, {QStringLiteral(":k"), key}});
    // No pass runs between the head office's change and this comparison, so the branch still has
    // the old, shorter name.
    const auto tables = compare(pair->session(), "vendedores");
    QCOMPARE(tables.size(), size_t(1));
    // The names on the two sides do differ, yet the row may be counted once, as refused: another
    // run of the pass would not bring this value over.
    QCOMPARE(tables[0].count(DifferenceKind::Refused), 1);
    QCOMPARE(tables[0].count(DifferenceKind::Different), 0);
    // The branch's copy from before is that row's, not one only at the branch.
    QCOMPARE(tables[0].count(DifferenceKind::OnlyAtBranch), 0);
    QVERIFY(!tables[0].inStep());
    QCOMPARE(tables[0].listed.front().columns.front().column, QStringLiteral("Nome"));
    // The clause about refused rows closes the line, and it is left out when there are none, as
    // summaryGroupsThousands expects.
    QVERIFY(app::summaryLine(tables[0]).endsWith(QStringLiteral("; 1 que a filial recusaria")));
  }

  // A branch date-time held in another text than the copy writes differs by that text: the
  // difference names the column and shows both stored forms.
  void storedFormNamed_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("branchText");
    // The branch is embedded in every row, because there a date-time is kept as a text that can be
    // written in more than one way. One text has a T in the middle, the other no milliseconds;
    // both name the same moment as the head office.
    for (Engine m : {Engine::Embedded, Engine::Firebird, Engine::Odbc}) {
      for (const char* text : {"2025-03-01T12:00:00.000", "2025-03-01 12:00:00"}) {
        QTest::newRow(
            qPrintable(pairName(m, Engine::Embedded) + QStringLiteral(": ") + QLatin1String(text)))
            << m << Engine::Embedded << QString::fromLatin1(text);
      }
    }
  }
  void storedFormNamed() {
    QFETCH(QString, branchText);
    auto pair = open();
    if (!pair) return;
    try {
      const QVariant key =
          pair->scalar(pair->filial(), QStringLiteral("SELECT MIN(Produto) FROM Cad_Produtos"));
      // For an embedded head office the value is bound as a text, which fixes its stored form to
      // the character. A server column holds a moment instead, so a date-time is bound there.
      const QVariant moment = pair->matriz().kind() == db::Kind::Standard
                                  ? QVariant(QStringLiteral("2025-03-01 12:00:00.000"))
                                  : QVariant(db::makeDateTime(QDate(2025, 3, 1), QTime(12, 0)));
      pair->exec(pair->matriz(),
                 QStringLiteral("UPDATE Cad_Produtos SET Cadastro = :c WHERE Produto = :k"),
                 {{QStringLiteral(":c"), moment}, {QStringLiteral(":k"), key}});
      // Bound as a plain text so that the branch stores it exactly as given. No pass may run after
      // this, as it could write the copy's own form over it.
      pair->exec(pair->filial(),
                 QStringLiteral("UPDATE Cad_Produtos SET Cadastro = :c WHERE Produto = :k"),
                 {{QStringLiteral(":c"), branchText}, {QStringLiteral(":k"), key}});
      const auto tables = compare(pair->session(), "produtos");
      const TableComparison* table = tableOf(tables, QStringLiteral("Cad_Produtos"));
      QVERIFY(table);
      const QString shown = shownOf(*table);
      // The same moment in another form counts as a real difference, of kind Different, even
      // though the two values would be equal as date-times.
      QVERIFY2(differencesIn(*table) == 1 && table->count(DifferenceKind::Different) == 1,
               qPrintable(shown));
      const comparison::Difference& difference = table->listed.front();
      QVERIFY2(difference.key.contains(QStringLiteral("Produto=") + quoted(key)),
               qPrintable(shown));
      QVERIFY2(difference.columns.size() == 1, qPrintable(shown));
      QCOMPARE(difference.columns.front().column, QStringLiteral("Cadastro"));
      // The embedded kind stores a date-time as its text, shown as a text is.
      const QString headForm = QStringLiteral("2025-03-01 12:00:00.000");
      QCOMPARE(difference.columns.front().matriz,
               pair->matriz().kind() == db::Kind::Standard ? u'\'' + headForm + u'\'' : headForm);
      QCOMPARE(difference.columns.front().filial, u'\'' + branchText + u'\'');
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  // A column only one side has: the comparison says what the pass will do with the table, and
  // the pass does it.
  void oneSidedColumn_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("column");  // made on both sides, then dropped on one
    QTest::addColumn<bool>("droppedAtBranch");
    QTest::addColumn<bool>("passFails");
    struct Case {
      const char* name;
      // The definition as SQL takes it, with the name first: the test cuts the name off at the
      // first blank.
      const char* column;
      bool droppedAtBranch;
      bool passFails;
    };
    // The copy cannot place a head-office column the branch lacks, nor fill a branch column that
    // demands a value. A default or a permitted null takes care of the last two. DEFAULT stands
    // before NOT NULL, the order Firebird asks for.
    const Case cases[]{
        {"head-office column the branch lacks", "Extra INTEGER", true, true},
        {"branch column that must have a value", "Exigida INTEGER NOT NULL", false, true},
        {"branch column with a default", "Padrao INTEGER DEFAULT 0 NOT NULL", false, false},
        {"branch column that may be null", "Opcional INTEGER", false, false},
    };
    // A list of its own, shorter than allPairs(): each engine still appears on both sides, and
    // Firebird to ODBC, which the other list lacks, is included.
    const std::pair<Engine, Engine> pairs[]{{Engine::Embedded, Engine::Embedded},
                                            {Engine::Embedded, Engine::Firebird},
                                            {Engine::Firebird, Engine::Odbc},
                                            {Engine::Odbc, Engine::Embedded}};
    for (const auto& [m, f] : pairs) {
      for (const Case& c : cases) {
        QTest::newRow(qPrintable(pairName(m, f) + QStringLiteral(": ") + QLatin1String(c.name)))
            << m << f << QString::fromLatin1(c.column) << c.droppedAtBranch << c.passFails;
      }
    }
  }
  void oneSidedColumn() {
    QFETCH(Engine, matriz);
    QFETCH(Engine, filial);
    QFETCH(QString, column);
    QFETCH(bool, droppedAtBranch);
    QFETCH(bool, passFails);
    const QString table = QStringLiteral("Lados");
    // "Padrao INTEGER DEFAULT 0 NOT NULL" gives "Padrao", the name to drop and later to look for
    // in the messages.
    const QString name = column.section(u' ', 0, 0);
    auto pair = testing::openPairForTest(matriz, filial, [&](EnginePair& p) {
      const QString shape = QStringLiteral("Chave VARCHAR(10), Sincronizacao %1, ") + column;
      // The three shapes differ in the type of the stamp alone, in the order embedded, Firebird,
      // ODBC. The tested column is added to the text afterwards and so is the same in each.
      p.createOnBoth(table, shape.arg(QStringLiteral("DATETIME")),
                     shape.arg(QStringLiteral("TIMESTAMP")),
                     shape.arg(QStringLiteral("TIMESTAMP(3)")));
      db::NamedDatabase& side = droppedAtBranch ? p.filial() : p.matriz();
      // The word COLUMN is left out on Firebird, whose ALTER TABLE takes DROP with the bare name.
      p.exec(side,
             QStringLiteral("ALTER TABLE Lados DROP %1%2")
                 .arg(side.kind() == db::Kind::Interbase ? QString() : QStringLiteral("COLUMN "),
                      name));
      // The tested column gets no value here. A head-office column missing at the branch must make
      // the pass fail by being there, even when it is null in every row.
      p.insert(p.matriz(), table,
               {{QStringLiteral("Chave"), QStringLiteral("a")},
                {QStringLiteral("Sincronizacao"), db::makeDateTime(QDate(2024, 5, 1))}});
    });
    if (!pair) return;
    const comparison::ComparisonPlan plan{
        .table = table, .key = {QStringLiteral("Chave")}, .tableObject = table};
    try {
      // The pass has not run yet, so row 'a' is naturally missing at the branch. What counts here
      // is the forecast: one entry in passFails, or none.
      const TableComparison before = comparison::compareTable(pair->session(), plan, -1);
      QCOMPARE(before.passFails.size(), qsizetype(passFails ? 1 : 0));
      if (passFails) {
        QVERIFY2(before.passFails.front().contains(name, Qt::CaseInsensitive),
                 qPrintable(shownOf(before)));
        QVERIFY2(app::differenceLines(before).front().contains(
                     QStringLiteral("a passagem falha nesta tabela")),
                 qPrintable(shownOf(before)));
        QVERIFY(!before.inStep());
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    // Runs the real copy to hold the forecast against it: failed must end up equal to passFails.
    // The error has to name the column too, so that a failure for some other reason does not pass
    // for the expected one.
    bool failed = false;
    try {
      passes::PassContext context(pair->session());
      passes::copyTable(context, {.table = table,
                                  .key = QStringLiteral("Chave"),
                                  .tableObject = QStringLiteral("TLadosFilial")});
    } catch (const db::DbError& error) {
      failed = true;
      QVERIFY2(error.text().contains(name, Qt::CaseInsensitive), qPrintable(error.text()));
    }
    QCOMPARE(failed, passFails);
    if (passFails) return;
    // Reached just where the copy succeeded. The branch must then match the head office, and the
    // extra branch column may not spoil that.
    const TableComparison after = comparison::compareTable(pair->session(), plan, -1);
    QVERIFY2(after.inStep() && after.passFails.isEmpty(), qPrintable(shownOf(after)));
  }

  // The repair finds a key's rows on each side by the branch's rule: a key whose branch form
  // differs from the head office's (case, blanks, leading zeros, an older program's bytes) is
  // removed and copied again once, leaving the branch as the pass left it, its own rows kept.
  void repairByTheBranchsKeyRule_data() {
    QTest::addColumn<Engine>("matriz");
    QTest::addColumn<Engine>("filial");
    QTest::addColumn<QString>("headKey");
    QTest::addColumn<QString>("branchKey");
    QTest::addColumn<QStringList>("rows");  // "key|name", stamped in this order
    QTest::addColumn<bool>("rowByRow");
    QTest::addColumn<RowEdit>("edit");
    QTest::addColumn<QString>("edited");  // the name whose branch rows are edited
    QTest::addColumn<QString>("ownKey");  // of a row only the branch has
    const QString text = QStringLiteral("VARCHAR(10)");
    const Engine E = Engine::Embedded, F = Engine::Firebird, O = Engine::Odbc;
    struct Case {
      const char* name;
      // Written for typeFor: one type for every engine, or three parts with blanks for the engines
      // the case does not use.
      QString branchKey;
      QStringList rows;
      bool rowByRow;
      RowEdit edit;
      const char* edited;
      const char* ownKey;
      // Kept with each case because the key types belong to certain engines: NOCASE and RTRIM are
      // collations of the embedded one, UNICODE_CI is Firebird's.
      std::vector<std::pair<Engine, Engine>> pairs;
    };
    // In the first case '007' and '7' are two keys at the head office and both the number 7 at the
    // branch. With 'novo' deleted there, the comparison must count one difference for key 7, and a
    // second for the branch's own 99.
    const Case cases[]{
        {"'007' and '7' into an integer key",
         QStringLiteral("INTEGER"),
         {"s:007|velho", "s:7|novo", "s:8|outro"},
         false,
         RowEdit::Removed,
         "novo",
         "i:99",
         {{E, E}, {E, F}}},
        {"'007' into an integer key, changed",
         QStringLiteral("INTEGER"),
         {"s:007|velho", "s:8|outro"},
         false,
         RowEdit::Changed,
         "velho",
         "i:99",
         {{E, E}, {E, F}}},
        {"case variants into a NOCASE key",
         QStringLiteral("VARCHAR(10) COLLATE NOCASE;;"),
         {"s:abc|velho", "s:ABC|novo", "s:x|outro"},
         false,
         RowEdit::Removed,
         "novo",
         "s:zz",
         {{E, E}}},
        {"case variants into a NOCASE key, row by row",
         QStringLiteral("VARCHAR(10) COLLATE NOCASE;;"),
         {"s:abc|velho", "s:ABC|novo", "s:x|outro"},
         true,
         RowEdit::CopiedAgain,
         "novo",
         "s:zz",
         {{E, E}}},
        {"trailing blanks into an RTRIM key",
         QStringLiteral("VARCHAR(10) COLLATE RTRIM;;"),
         {"s:K|velho", "s:K  |novo", "s:x|outro"},
         false,
         RowEdit::Removed,
         "velho",
         "s:zz",
         {{E, E}}},
        {"an older program's bytes",
         text,
         {"w:|novo", "s:Ana|outro"},
         false,
         RowEdit::Changed,
         "novo",
         "s:zz",
         {{E, E}}},
        {"trailing blanks into a CHAR key",
         QStringLiteral("CHAR(5)"),
         {"s:K2 |novo", "s:K2|velho", "s:K1|outro"},
         false,
         RowEdit::Removed,
         "velho",
         "s:zz",
         {{E, F}, {E, O}}},
        // The server finds 'K' equal to 'K ', which its VARCHAR keeps apart: the other key's row
        // is put back.
        {"trailing blanks kept apart in a server's VARCHAR key",
         text,
         {"s:K|velho", "s:K |outro"},
         false,
         RowEdit::Changed,
         "velho",
         "s:zz",
         {{E, F}}},
        {"case variants into a case-insensitive server key",
         QStringLiteral(";VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI;"),
         {"s:abc|velho", "s:ABC|novo", "s:abd|outro"},
         false,
         RowEdit::Changed,
         "novo",
         "s:zz",
         {{E, F}}},
    };
    // The nine cases give twelve rows. The head office is embedded in all of them and its key is
    // always VARCHAR(10); what varies is the branch's engine and key type.
    for (const Case& c : cases) {
      for (const auto& [m, f] : c.pairs) {
        QTest::newRow(qPrintable(pairName(m, f) + QStringLiteral(": ") + QLatin1String(c.name)))
            << m << f << text << c.branchKey << c.rows << c.rowByRow << c.edit
            << QString::fromLatin1(c.edited) << QString::fromLatin1(c.ownKey);
      }
    }
  }
  void repairByTheBranchsKeyRule() {
    QFETCH(QString, headKey);
    QFETCH(QString, branchKey);
    QFETCH(QStringList, rows);
    QFETCH(bool, rowByRow);
    QFETCH(RowEdit, edit);
    QFETCH(QString, edited);
    QFETCH(QString, ownKey);
    // A table of the test's own, its key column of another type on each side.
    const QString table = QStringLiteral("Reparos");
    // The same plan drives the copy, the comparison made from it with ComparisonPlan::of, and the
    // repair, so the three work on one table and one key.
    const passes::CopyPlan plan{.table = table,
                                .key = QStringLiteral("Fornecedor"),
                                .tableObject = QStringLiteral("TReparosFilial"),
                                .rowByRow = rowByRow};
    QStringList asThePassLeftIt;
    auto pair = openPrepared([&](EnginePair& p) {
      for (auto [database, key] : {std::pair{&p.matriz(), headKey}, {&p.filial(), branchKey}}) {
        const db::Kind kind = database->kind();
        // A server's database outlives a test row, and the key type changes from row to row, so an
        // older table of this name must go first. A failed drop is taken to mean that there was
        // none.
        try {
          p.exec(*database, QStringLiteral("DROP TABLE ") + table);
        } catch (const db::DbError&) {
          // Not there.
        }
        p.exec(*database,
               QStringLiteral("CREATE TABLE %1 (Fornecedor %2, Nome VARCHAR(60), Sincronizacao %3)")
                   .arg(table, typeFor(key, kind),
                        kind == db::Kind::Standard    ? QStringLiteral("DATETIME")
                        : kind == db::Kind::Interbase ? QStringLiteral("TIMESTAMP")
                                                      : QStringLiteral("TIMESTAMP(3)")));
      }
      // The position in the list becomes the minute of the stamp, 08:00 for the first row and
      // 08:01 for the second, which makes the order of the stamps the order of the list.
      for (qsizetype i = 0; i < rows.size(); ++i) {
        // section() does not trim, so "s:K  |novo" keeps the two blanks after K that the case is
        // about.
        const QString key = rows[i].section(u'|', 0, 0);
        // Bytes bound as a QByteArray would be stored as a blob. The cast turns them into a text
        // with the same bytes; it is written for an embedded head office, where the one "w:" case
        // runs.
        p.exec(
            p.matriz(),
            QStringLiteral("INSERT INTO %1 (Fornecedor, Nome, Sincronizacao) VALUES (%2, :n, :s)")
                .arg(table, key.startsWith(u"w:") ? QStringLiteral("CAST(:k AS TEXT)")
                                                  : QStringLiteral(":k")),
            {{QStringLiteral(":k"), keyOf(key)},
             {QStringLiteral(":n"), rows[i].section(u'|', 1)},
             {QStringLiteral(":s"), db::makeDateTime(QDate(2024, 5, 1), QTime(8, int(i)))}});
      }
      passes::PassContext context(p.session());
      passes::copyTable(context, plan);
      // Inserted after the copy and without a stamp, as a row the branch made itself. The pass
      // never sees it, and the repair must leave it where it is.
      p.exec(p.filial(),
             QStringLiteral("INSERT INTO %1 (Fornecedor, Nome) VALUES (:k, 'local')").arg(table),
             {{QStringLiteral(":k"), keyOf(ownKey)}});
    });
    if (!pair) return;
    try {
      // Taken after the pass and the branch's own row but before the edit, so it is the exact
      // state the repair has to restore.
      asThePassLeftIt = pair->snapshot(pair->filial(), table);
      const testing::Values name{{QStringLiteral(":n"), edited}};
      switch (edit) {
        // Each edit finds its row by Nome, not by key: under the branch's rule two rows may share
        // a key, while the names in a case are all different.
        case RowEdit::Changed:
          pair->exec(pair->filial(),
                     QStringLiteral("UPDATE %1 SET Nome = 'mudado' WHERE Nome = :n").arg(table),
                     name);
          break;
        case RowEdit::Removed:
          pair->exec(pair->filial(), QStringLiteral("DELETE FROM %1 WHERE Nome = :n").arg(table),
                     name);
          break;
        case RowEdit::CopiedAgain:
          pair->exec(pair->filial(),
                     QStringLiteral("INSERT INTO %1 (Fornecedor, Nome, Sincronizacao) SELECT "
                                    "Fornecedor, Nome, Sincronizacao FROM %1 WHERE Nome = :n")
                         .arg(table),
                     name);
          break;
      }
      const comparison::ComparisonPlan compared = comparison::ComparisonPlan::of(plan);
      const TableComparison before = comparison::compareTable(pair->session(), compared, -1);
      QVERIFY2(differencesIn(before) == 2, qPrintable(shownOf(before)));  // and the branch's own

      passes::PassContext context(pair->session());
      // Gets a new context and the copy's own plan, since the repair writes at the branch as the
      // pass does.
      const comparison::TableRepair repair = comparison::repairTable(context, plan, false);
      // One less than the comparison found, because the branch's own row is not the repair's
      // business and has no part in these counts.
      QCOMPARE(repair.missing + repair.different + repair.duplicated, 1);

      const TableComparison after = comparison::compareTable(pair->session(), compared, -1);
      // The one difference left is the row known just to the branch, and that alone does not put
      // the table out of step.
      QVERIFY2(after.inStep() && differencesIn(after) == 1 &&
                   after.count(DifferenceKind::OnlyAtBranch) == 1,
               qPrintable(shownOf(after)));
      // A table in step is not yet proof enough: this also shows that no row was copied twice and
      // that neighbours which equal the key on the server, such as 'K ' beside 'K', came back
      // unchanged.
      QCOMPARE(pair->snapshot(pair->filial(), table), asThePassLeftIt);
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
  }

  void summaryGroupsThousands() {
    TableComparison table;
    table.table = QStringLiteral("Cad_Produtos");
    table.matrizRows = 120345;
    table.filialRows = 120340;
    // Five counts, but four in the expected text: with no refused rows their clause is left out,
    // whereas refusedValue expects it at the end of the line.
    table.counts = {5, 0, 2, 0, 0};
    QCOMPARE(app::summaryLine(table),
             QStringLiteral("Cad_Produtos: 120.345 na matriz, 120.340 na filial; 5 faltando, 0 "
                            "duplicados, 2 diferentes, 0 só na filial"));
  }

  // The runner's command: exit status, how many differences it lists, and the embedded files
  // left byte for byte as they were.
  void command_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("deleted");  // head-office products removed from the branch first
    QTest::addColumn<bool>("onlyAtBranch");
    // 0 for a branch in step, 1 for one that is not, 2 for a command line the program cannot use.
    // Rows known just to the branch still give 0.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("matrizChange");  // a statement run at the head office first
    // Splits at blanks, so none of these arguments can contain one.
    const auto args = [](const char* text) {
      return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
    };
    QTest::newRow("in step") << args("conferir todos") << 0 << false << 0 << 0 << QString();
    QTest::newRow("only at the branch")
        << args("conferir fornecedores") << 0 << true << 0 << 1 << QString();
    QTest::newRow("rows missing, first 20")
        << args("conferir produtos") << 25 << false << 1 << 20 << QString();
    QTest::newRow("rows missing, limit 3")
        << args("conferir --limite 3 produtos") << 25 << false << 1 << 3 << QString();
    QTest::newRow("rows missing, all")
        << args("conferir produtos --todos") << 25 << false << 1 << 25 << QString();
    QTest::newRow("no pass") << args("conferir") << 0 << false << 2 << 0 << QString();
    QTest::newRow("no pass, only a limit")
        << args("conferir --limite 5") << 0 << false << 2 << 0 << QString();
    QTest::newRow("unknown pass") << args("conferir estoque") << 0 << false << 2 << 0 << QString();
    QTest::newRow("limit without number")
        << args("conferir produtos --limite") << 0 << false << 2 << 0 << QString();
    QTest::newRow("negative limit")
        << args("conferir --limite -1 produtos") << 0 << false << 2 << 0 << QString();
    // The head office gains a column, yet no row differs: the status is 1 with nothing listed,
    // because the pass itself would fail on the table.
    QTest::newRow("column the branch lacks")
        << args("conferir vendedores") << 0 << false << 1 << 0
        << QStringLiteral("ALTER TABLE Cad_Vendedor ADD Meta INTEGER");
    QTest::newRow("order column the branch lacks")
        << args("conferir prevendas") << 0 << false << 1 << 0
        << QStringLiteral("ALTER TABLE Pedidos ADD Meta INTEGER");
  }
  void command() {
    QFETCH(QStringList, arguments);
    QFETCH(int, deleted);
    QFETCH(bool, onlyAtBranch);
    QFETCH(int, status);
    QFETCH(int, listed);
    QFETCH(QString, matrizChange);
    testing::TwoDatabases dbs;
    try {
      demo::fillHeadOffice(dbs.matriz(), 40);
      demo::prepareBranch(dbs.filial(), 1);
      runEveryPass(dbs.session(), dbs.filial());
      // Removes the products with the lowest keys. The subquery uses LIMIT, which fits the
      // embedded databases this test works on.
      if (deleted > 0) {
        dbs.exec(dbs.filial(),
                 QStringLiteral("DELETE FROM Cad_Produtos WHERE Produto IN (SELECT Produto FROM "
                                "Cad_Produtos ORDER BY Produto LIMIT %1)")
                     .arg(deleted));
      }
      // Has to wait until the passes have run, as they would fail on a head-office column the
      // branch lacks.
      if (!matrizChange.isEmpty()) dbs.exec(dbs.matriz(), matrizChange);
      if (onlyAtBranch) {
        dbs.insert(dbs.filial(), QStringLiteral("Cad_Fornecedores"),
                   {{QStringLiteral("Fornecedor"), QStringLiteral("ZZ9")}});
      }
    } catch (const db::DbError& error) {
      QFAIL(qPrintable(error.text()));
    }
    // The command runs as a process of its own in this folder, so its settings must be on disk
    // before it starts.
    dbs.writeIni();
    // Both connections are closed before the files are read. An open one could still write to them
    // or keep side files next to them, and the hashes would then change for reasons that have
    // nothing to do with the command.
    dbs.session().matriz().close();
    dbs.session().filial().close();
    // One entry for each file in the two folders, its name and the SHA-256 of its contents, sorted
    // by name within a folder. A file added or removed changes the list just as altered contents
    // do.
    const auto files = [&] {
      QStringList state;
      for (const QString& folder : {dbs.matrizFolder(), dbs.filialFolder()}) {
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
          QFile bytes(file.filePath());
          bytes.open(QIODevice::ReadOnly);
          state.append(
              file.fileName() + u' ' +
              QString::fromLatin1(
                  QCryptographicHash::hash(bytes.readAll(), QCryptographicHash::Sha256).toHex()));
        }
      }
      return state;
    };
    const QStringList before = files();

    QProcess process;
    process.setWorkingDirectory(dbs.folder());
    // The macro must expand to a string literal, as QStringLiteral takes nothing else. The
    // arguments go as a list, with no shell in between.
    process.start(QStringLiteral(VEREVEDA_CLI), arguments);
    // Also false when the program could not be started, so a wrong path fails here and not at the
    // exit status.
    QVERIFY(process.waitForFinished(120000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), status);
    // Stands before the return for status 2, so a refused command line must leave the files alone
    // too.
    QCOMPARE(files(), before);
    if (status == 2) {
      QVERIFY2(err.contains(QStringLiteral("Uso: vereveda-cli")), qPrintable(err));
      return;
    }
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // Counts the listed lines by their indented beginnings. Missing rows and rows known just to
    // the branch are the two kinds this test's changes bring about.
    const qsizetype shown = out.count(QStringLiteral("\n  faltando: ")) +
                            out.count(QStringLiteral("\n  só na filial: "));
    QVERIFY2(shown == listed, qPrintable(out));
    if (!matrizChange.isEmpty())
      QVERIFY2(out.contains(QStringLiteral(
                   "a passagem falha nesta tabela: a filial não tem a coluna Meta da matriz")),
               qPrintable(out));
    // When the limit cuts the list, the rest is given as a number: 25 missing with 20 listed
    // leaves "… e mais 5 ", and with 3 listed, 22.
    if (deleted > listed)
      QVERIFY2(out.contains(QStringLiteral("… e mais %1 ").arg(deleted - listed)), qPrintable(out));
    // The summary counts everything, whatever the limit: with 25 of 40 removed it reads 15 at the
    // branch and 25 missing, even when 3 are listed.
    if (deleted > 0) {
      QVERIFY2(out.contains(QStringLiteral("Cad_Produtos: 40 na matriz, %1 na filial; %2 "
                                           "faltando, 0 duplicados, 0 diferentes, 0 só na filial")
                                .arg(40 - deleted)
                                .arg(deleted)),
               qPrintable(out));
    }
    // The closing verdict; rows only at the branch are not differences.
    const QString verdict = deleted > 0 ? QStringLiteral(
                                              "%1 diferenças em 1 tabela; conferir "
                                              "--reparar corrige.")
                                              .arg(deleted)
                                        : QStringLiteral("Filial em dia com a matriz.");
    QVERIFY2(out.endsWith(verdict + u'\n'), qPrintable(out));

    // The same as one JSON object per table, read back.
    QProcess json;
    json.setWorkingDirectory(dbs.folder());
    // A second run of the same command on the same files; the option goes last, after any pass
    // name or limit, and must not alter the exit status.
    json.start(QStringLiteral(VEREVEDA_CLI), arguments + QStringList{QStringLiteral("--json")});
    QVERIFY(json.waitForFinished(120000));
    QCOMPARE(json.exitCode(), status);
    qsizetype listedInJson = 0;
    // The output ends with a line break, so the split leaves an empty last piece, which is
    // skipped.
    for (const QByteArray& line : json.readAllStandardOutput().split('\n')) {
      if (line.isEmpty()) continue;
      const QJsonObject table = QJsonDocument::fromJson(line).object();
      // fromJson gives a null document for text it cannot parse, and object() then an empty
      // object, so this check catches broken lines as well as empty objects.
      QVERIFY2(!table.isEmpty(), line.constData());
      // The limit holds for the JSON too: these arrays together have as many entries as the text
      // listed.
      listedInJson += table[QStringLiteral("diferencas")].toArray().size();
      // Only the column the branch lacks keeps a table with nothing missing from being in step.
      QCOMPARE(table[QStringLiteral("emDia")].toBool(),
               table[QStringLiteral("faltando")].toInt() == 0 && matrizChange.isEmpty());
      // The count in the object is the full one, 25 even when the array beside it was cut to 3.
      if (table[QStringLiteral("tabela")].toString() == u"Cad_Produtos")
        QCOMPARE(table[QStringLiteral("faltando")].toInt(), deleted);
      if (table[QStringLiteral("tabela")].toString() == u"Cad_Fornecedores")
        QCOMPARE(table[QStringLiteral("soNaFilial")].toInt(), onlyAtBranch ? 1 : 0);
    }
    QCOMPARE(listedInJson, qsizetype(listed));
  }
};

// Gives the test a main() with a QCoreApplication and no window system. The generated file
// included after it holds the meta-object code of the class, which has to be compiled here because
// the class is defined in this source file.
QTEST_GUILESS_MAIN(Comparisons)
#include "tst_comparison.moc"
