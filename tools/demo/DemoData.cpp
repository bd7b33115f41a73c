/*
 * Fills a head-office database with random but plausible rows and gives a branch its single ECF
 * row. Rows writes records through an open table, Generator supplies the values from one seeded
 * sequence, and key() turns row numbers into codes, so that orders, products and receivables refer
 * to codes that exist. The head office is filled inside one transaction, committed after the last
 * table. The tables themselves must already exist.
 */
#include "DemoData.h"

#include "db/NamedDatabase.h"
#include "db/Query.h"
#include "db/Table.h"
#include "db/Transaction.h"
#include "db/Values.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <initializer_list>

namespace demo {

namespace {

const QStringList kFirstNames{
    QStringLiteral("João"),   QStringLiteral("Maria"),     QStringLiteral("José"),
    QStringLiteral("Ana"),    QStringLiteral("Antônio"),   QStringLiteral("Francisca"),
    QStringLiteral("Luís"),   QStringLiteral("Conceição"), QStringLiteral("Sebastião"),
    QStringLiteral("Márcia"), QStringLiteral("Cecília"),   QStringLiteral("Estêvão")};
// D'Ávila carries an apostrophe, so customer names, street names and supplier names can all
// contain one.
const QStringList kLastNames{
    QStringLiteral("Silva"),     QStringLiteral("Araújo"),   QStringLiteral("Gonçalves"),
    QStringLiteral("Magalhães"), QStringLiteral("D'Ávila"),  QStringLiteral("Simões"),
    QStringLiteral("Brandão"),   QStringLiteral("Assunção"), QStringLiteral("Lourenço")};
const QStringList kCities{QStringLiteral("São Paulo"),     QStringLiteral("Belém"),
                          QStringLiteral("Maceió"),        QStringLiteral("Florianópolis"),
                          QStringLiteral("Goiânia"),       QStringLiteral("Niterói"),
                          QStringLiteral("Ribeirão Preto")};
const QStringList kUfs{QStringLiteral("SP"), QStringLiteral("PA"), QStringLiteral("AL"),
                       QStringLiteral("SC"), QStringLiteral("GO"), QStringLiteral("RJ")};
// Some descriptions hold double quotes, commas or a slash besides the accents, characters that
// matter to code that quotes or splits text.
const QStringList kProducts{
    QStringLiteral("Açúcar cristal 5 kg"), QStringLiteral("Café torrado 500 g"),
    QStringLiteral("Feijão carioca 1 kg"), QStringLiteral("Óleo de soja 900 ml"),
    QStringLiteral("Pão de açúcar"),       QStringLiteral("Sabão em pó 1 kg"),
    QStringLiteral("Macarrão parafuso"),   QStringLiteral("Farinha de mandioca"),
    QStringLiteral("Leite integral 1 l"),  QStringLiteral("Biscoito \"maisena\""),
    QStringLiteral("Água mineral 1,5 l"),  QStringLiteral("Fósforo caixa c/ 10")};
// A group's place in the list gives its code: the first is 001, the sixth 006. Products and
// customers draw from the list's size, so a group added here is used by them too.
const QStringList kGroups{QStringLiteral("Mercearia"),
                          QStringLiteral("Bebidas"),
                          QStringLiteral("Limpeza"),
                          QStringLiteral("Padaria"),
                          QStringLiteral("Frios e laticínios"),
                          QStringLiteral("Higiene")};

// Keeps one table open for as long as the object lives, so a loop can add rows without reopening
// it.
class Rows {
 public:
  // The third argument is the table's name with a T in front, such as TPedidos. Opening happens
  // here so that add() can insert straight away.
  Rows(db::NamedDatabase& database, const QString& table)
      : m_table(database, table, QStringLiteral("T") + table) {
    m_table.open();
  }
  // Each call inserts and posts one record. Columns missing from the list are not assigned, and
  // the names must match the table's fields.
  void add(std::initializer_list<std::pair<const char*, QVariant>> values) {
    m_table.insert();
    for (const auto& [name, value] : values)
      m_table.setValue(m_table.fieldByName(QLatin1String(name)), value);
    m_table.post();
  }

 private:
  db::Table m_table;
};

// All values come from one sequence, so the same seed repeats the same data. Adding, dropping or
// moving a draw changes the values drawn after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : m_random(seed) {}
  // Answers 0 to n - 1, so n must be positive.
  int below(int n) { return static_cast<int>(m_random.bounded(n)); }
  // The list must not be empty, and it must outlive the returned reference; the lists used here
  // are constants of this file.
  const QString& pick(const QStringList& list) {
    return list[below(static_cast<int>(list.size()))];
  }
  QString name() { return pick(kFirstNames) + u' ' + pick(kLastNames); }
  // Built as text so that leading zeros survive. The digits are purely random, with no check
  // digits worked out.
  QString digits(int count) {
    QString s;
    for (int i = 0; i < count; ++i) s += QChar(u'0' + below(10));
    return s;
  }
  // About one stamp in ten is null, as in head offices where other programs write rows.
  QVariant stamp() {
    if (below(10) == 0) return QVariant();
    // Covers 700 days, from 2025-01-01 to 2026-12-01, down to the millisecond.
    return db::makeDateTime(QDate(2025, 1, 1).addDays(below(700)),
                            QTime(below(24), below(60), below(60), below(1000)));
  }
  // Draws whole cents and then divides: a max of 200 gives 0.00 to 199.99.
  double money(int max) { return below(max * 100) / 100.0; }

 private:
  QRandomGenerator m_random;
};

// The same number and width give the same code each time, which is how one table refers to
// another. Callers must therefore use the width of the table they point to.
QString key(int i, int width) {
  // A few keys carry a quote, as some older catalogues do.
  QString k = QStringLiteral("%1").arg(i, width, 10, QLatin1Char('0'));
  // Drops the two leading characters to make room for the suffix, so the length stays the same: 13
  // at width 6 goes from 000013 to 0013'A. The next such number is 110.
  if (i % 97 == 13) k = k.right(width - 2) + QStringLiteral("'A");
  return k;
}

}  // namespace

bool createEmbeddedFile(const QString& folder) {
  // Creates missing parent folders as well and accepts a folder that is already there.
  QDir().mkpath(folder);
  QFile file(QDir(folder).filePath(QLatin1String(db::kEmbeddedFileName)));
  // An existing file is left as it is. False is also the answer when the file cannot be opened for
  // writing.
  if (file.exists()) return false;
  // Opening for writing creates a file of zero length, which SQLite accepts as an empty database;
  // QFile closes it on leaving the function.
  return file.open(QIODevice::WriteOnly);
}

// With rowsPerTable at 0 just the groups are written, and the draws that need a positive count are
// never reached. Numbering starts at 1 on each call, so filling the same database twice repeats
// the codes.
void fillHeadOffice(db::NamedDatabase& matriz, int rowsPerTable, unsigned seed) {
  Generator g(seed);
  // Declared before the tables, so it is destroyed after them.
  db::Transaction transaction(matriz);
  {
    // The block closes both group tables before the larger ones are opened.
    Rows groups(matriz, QStringLiteral("Cad_Grupos"));
    Rows customerGroups(matriz, QStringLiteral("Cad_GruposClientes"));
    for (int i = 0; i < kGroups.size(); ++i) {
      groups.add(
          {{"Grupo", key(i + 1, 3)}, {"Descricao", kGroups[i]}, {"Sincronizacao", g.stamp()}});
      customerGroups.add({{"Grupo", key(i + 1, 3)},
                          {"Descricao", QStringLiteral("Clientes %1").arg(kGroups[i].toLower())},
                          {"Sincronizacao", g.stamp()}});
    }
  }
  Rows products(matriz, QStringLiteral("Cad_Produtos"));
  for (int i = 1; i <= rowsPerTable; ++i) {
    // Drawn ahead of the record because the sale price depends on it: a cost of 100.00 sells at
    // 135.00.
    const double cost = g.money(200);
    // About one product in three is sold by KG and one in five has no bar code; the others get 789
    // and ten digits, 13 in all. Grupo uses width 3, like the groups' own codes.
    products.add(
        {{"Produto", key(i, 6)},
         {"Descricao", g.pick(kProducts)},
         {"Grupo", key(1 + g.below(static_cast<int>(kGroups.size())), 3)},
         {"Unidade", g.below(3) ? QStringLiteral("UN") : QStringLiteral("KG")},
         {"CodigoBarras", g.below(5) ? QVariant(QStringLiteral("789") + g.digits(10)) : QVariant()},
         {"PrecoVenda", cost * 1.35},
         {"PrecoCusto", cost},
         {"Estoque", g.below(500)},
         {"Ativo", QStringLiteral("S")},
         {"Cadastro", db::makeDateTime(QDate(2020, 1, 1).addDays(g.below(1800)))},
         {"Sincronizacao", g.stamp()}});
  }
  Rows customers(matriz, QStringLiteral("Cad_Clientes"));
  for (int i = 1; i <= rowsPerTable; ++i) {
    // Cidade and UF are drawn separately, so they need not belong together.
    customers.add(
        {{"Cliente", key(i, 6)},
         {"Nome", g.name()},
         {"CPFCNPJ", g.digits(11)},
         {"Endereco", QStringLiteral("Rua %1, %2").arg(g.pick(kLastNames)).arg(g.below(2000))},
         {"Cidade", g.pick(kCities)},
         {"UF", g.pick(kUfs)},
         {"Telefone", QStringLiteral("(%1) 9%2").arg(g.digits(2), g.digits(8))},
         {"Grupo", key(1 + g.below(static_cast<int>(kGroups.size())), 3)},
         {"LimiteCredito", g.money(5000)},
         {"Sincronizacao", g.stamp()}});
  }
  Rows suppliers(matriz, QStringLiteral("Cad_Fornecedores"));
  for (int i = 1; i <= rowsPerTable; ++i) {
    // Supplier codes are five wide, unlike the six of products and customers.
    suppliers.add({{"Fornecedor", key(i, 5)},
                   {"Nome", g.pick(kLastNames) + QStringLiteral(" & Cia. Ltda.")},
                   {"CNPJ", g.digits(14)},
                   {"Cidade", g.pick(kCities)},
                   {"UF", g.pick(kUfs)},
                   {"Telefone", QStringLiteral("(%1) 3%2").arg(g.digits(2), g.digits(7))},
                   {"Sincronizacao", g.stamp()}});
  }
  Rows sellers(matriz, QStringLiteral("Cad_Vendedor"));
  for (int i = 1; i <= rowsPerTable; ++i) {
    // Seller codes are four wide, and orders must build them the same way. The commission runs
    // from 0.5 to 7.5.
    sellers.add({{"Vendedor", key(i, 4)},
                 {"Nome", g.name()},
                 {"Comissao", g.below(8) + 0.5},
                 {"Sincronizacao", g.stamp()}});
  }
  Rows orders(matriz, QStringLiteral("Pedidos"));
  Rows lines(matriz, QStringLiteral("MovimentoPedidos"));
  for (int i = 1; i <= rowsPerTable; ++i) {
    const QString chave = QStringLiteral("M%1").arg(i, 6, 10, QLatin1Char('0'));
    // Drawn once for the order, so its date and its stamp are equal, or null together.
    const QVariant stamp = g.stamp();
    double total = 0;
    // Gives 0 to 4 lines; an order without lines keeps a total of 0.
    const int lineCount = g.below(5);
    for (int l = 0; l < lineCount; ++l) {
      const double price = g.money(60);
      const int quantity = 1 + g.below(6);
      // Sums the prices as stored: two at 10.50 and one at 4.00 make 25.00. Both line types add to
      // it.
      total += price * quantity;
      // Chave1 ties the line to its order. The product number stays within the range created
      // above, so the product exists, quoted codes included.
      lines.add({{"Chave1", chave},
                 {"Tipo", g.below(6) ? QStringLiteral("Saída2") : QStringLiteral("Entrada")},
                 {"Produto", key(1 + g.below(rowsPerTable), 6)},
                 {"Quantidade", quantity},
                 {"Preco", price}});
    }
    // Written after its lines because the total is not known until then. About three orders in
    // four have no note.
    orders.add(
        {{"Chave", chave},
         {"Cliente", key(1 + g.below(rowsPerTable), 6)},
         {"Vendedor", key(1 + g.below(rowsPerTable), 4)},
         {"Data", stamp.isNull() ? QVariant() : stamp},
         {"Total", total},
         {"Observacao", g.below(4) ? QVariant() : QVariant(QStringLiteral("Entregar após às 14h"))},
         {"Sincronizacao", stamp}});
  }
  Rows receivables(matriz, QStringLiteral("CAReceber"));
  for (int i = 1; i <= rowsPerTable; ++i) {
    // A date without a time of day; the due date is counted from it.
    const QDate issued = QDate(2025, 1, 1).addDays(g.below(700));
    // The stamp is drawn apart from the issue date, so it may be earlier, later or null.
    receivables.add({{"Chave", QStringLiteral("R%1").arg(i, 6, 10, QLatin1Char('0'))},
                     {"Cliente", key(1 + g.below(rowsPerTable), 6)},
                     {"Emissao", issued},
                     {"Vencimento", issued.addDays(30)},
                     {"Valor", g.money(3000)},
                     {"Historico", QStringLiteral("Venda a prazo nº %1").arg(i)},
                     {"Criador", QStringLiteral("M")},
                     {"Sincronizacao", g.stamp()}});
  }
  // Everything above is kept together by this one call; an exception on the way leaves the
  // function before reaching it.
  transaction.commit();
}

void prepareBranch(db::NamedDatabase& filial, int ecfNumber) {
  // Clearing first means that repeated calls still leave a single row, holding the latest number.
  db::execute(filial, QStringLiteral("DELETE FROM ECF"));
  db::execute(filial, QStringLiteral("INSERT INTO ECF (NF) VALUES (:nf)"),
              {{QStringLiteral(":nf"), ecfNumber}});
}

}  // namespace demo
