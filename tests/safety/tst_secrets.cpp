// The InterBase password never shows: not in an error's text, not in the runner's output, not in
// a box of the window, not in a message of the libraries, even when the server refuses.

#include "TwoDatabases.h"

#include "config/Session.h"
#include "db/DbError.h"
#include "window/UVerevedaCadastro.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

// Distinctive, with a letter of the code page, so that it is looked for in both encodings.
const QString kPassword = QStringLiteral("Zé#Segr3do;'x");

QStringList libraryMessages;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  libraryMessages.append(message);
}

class RecordingBoxes : public app::MessageBoxes {
 public:
  void showMessage(const QString& text, const QStringList& details, bool) override {
    texts.append(text);
    texts.append(details);
  }
  void showError(const QString& text, bool) override { texts.append(text); }
  QStringList texts;
};

bool showsPassword(const QString& text) {
  return text.contains(kPassword) || text.contains(QStringLiteral("Segr3do"));
}

bool showsPassword(const QByteArray& bytes) {
  return bytes.contains(kPassword.toUtf8()) || bytes.contains(kPassword.toLatin1()) ||
         bytes.contains("Segr3do");
}

}  // namespace

class TestSecrets : public QObject {
  Q_OBJECT

 private:
  // Writes Vadedudu.ini in the fixture's folder, in the code page of the old system; a server
  // side points at a port where nothing listens.
  QString writeIni(const testing::TwoDatabases& dbs, const QString& tipoMatriz,
                   const QString& tipo) {
    auto location = [](const QString& kind, const QString& folder) {
      return kind == u"Interbase" ? QStringLiteral("127.0.0.1/1:/var/lib/vereveda/nada.fdb")
                                  : folder;
    };
    const QString path = QDir(dbs.folder()).filePath(QStringLiteral("Vadedudu.ini"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("[BDados]\r\nTipoMatriz=%1\r\nMatriz=%2\r\nTipo=%3\r\nCaminho=%4\r\n"
                              "SenhaInterbase=%5\r\n")
                   .arg(tipoMatriz, location(tipoMatriz, dbs.matrizFolder()), tipo,
                        location(tipo, dbs.filialFolder()), kPassword)
                   .toLatin1());
    return path;
  }

 private slots:
  void init() { libraryMessages.clear(); }

  void interbaseServerRefuses_data() {
    QTest::addColumn<QString>("tipoMatriz");
    QTest::addColumn<QString>("tipo");
    QTest::newRow("head office on the server")
        << QStringLiteral("Interbase") << QStringLiteral("Standard");
    QTest::newRow("branch on the server")
        << QStringLiteral("Standard") << QStringLiteral("Interbase");
    QTest::newRow("both on the server")
        << QStringLiteral("Interbase") << QStringLiteral("Interbase");
  }

  void interbaseServerRefuses() {
    QFETCH(QString, tipoMatriz);
    QFETCH(QString, tipo);
    testing::TwoDatabases dbs;
    const QString ini = writeIni(dbs, tipoMatriz, tipo);
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);

    // The exception itself.
    config::Session session;
    QString error;
    try {
      session.configure(config::Settings::read(ini));
      app::runPass(*app::findPass(QStringLiteral("produtos")), session);
    } catch (const db::DbError& e) {
      error = e.text();
      QVERIFY(!showsPassword(QByteArray(e.what())));
    }
    QVERIFY2(!error.isEmpty(), "the server was reached");
    QVERIFY2(!showsPassword(error), qPrintable(error));

    // Every box of the window, at start-up and for every button.
    RecordingBoxes boxes;
    {
      config::Session windowSession;
      app::TFVerevedaCadastro window(windowSession, boxes);
      window.FormCreate(ini);
      for (QPushButton* button : {window.BBProdutos, window.BBClientes, window.BBFornecedores,
                                  window.BBVendedores, window.BBPrevendas, window.BitBtn1})
        if (button->isEnabled()) button->click();
    }
    QVERIFY(!boxes.texts.isEmpty());
    for (const QString& text : boxes.texts) QVERIFY2(!showsPassword(text), qPrintable(text));

    // The runner's output, on both channels.
    for (const QStringList& passes :
         {QStringList{QStringLiteral("todos")}, QStringList{QStringLiteral("produtos")}}) {
      QProcess runner;
      runner.setWorkingDirectory(dbs.folder());
      runner.start(QStringLiteral(VEREVEDA_CLI), passes);
      QVERIFY(runner.waitForFinished(120000));
      QCOMPARE(runner.exitCode(), 1);
      const QByteArray output = runner.readAllStandardOutput() + runner.readAllStandardError();
      QVERIFY2(!output.isEmpty(), "the runner said nothing");
      QVERIFY2(!showsPassword(output), output.constData());
    }

    qInstallMessageHandler(previous);
    for (const QString& message : libraryMessages)
      QVERIFY2(!showsPassword(message), qPrintable(message));
  }

  // The steps for an MS SQL Server data source, with the psqlODBC one standing in: the data
  // source in an odbc.ini every local user may read, holding no password; the login's password
  // in Vadedudu.ini (mode 0640), given to the driver when the runner connects, and never shown.
  void odbcPasswordFromTheSettings_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("loggedIn");
    const QString right = qEnvironmentVariable("VEREVEDA_PG_PASSWORD");
    QTest::newRow("the password in Vadedudu.ini") << right << true;
    QTest::newRow("no password") << QString() << false;
    QTest::newRow("a wrong password") << kPassword << false;
  }

  void odbcPasswordFromTheSettings() {
    QFETCH(QString, password);
    QFETCH(bool, loggedIn);
    if (qEnvironmentVariable("VEREVEDA_PG_PASSWORD").isEmpty())
      QSKIP("no PostgreSQL server with a password (VEREVEDA_PG_*); scripts/test.sh starts one");
    testing::TwoDatabases dbs;
    const QString odbcIni = QDir(dbs.folder()).filePath(QStringLiteral("odbc.ini"));
    QFile dataSources(odbcIni);
    QVERIFY(dataSources.open(QIODevice::WriteOnly));
    dataSources.write(QStringLiteral("[LojaMatriz]\nDriver=PostgreSQL Unicode\n"
                                     "Servername=127.0.0.1\nPort=%1\nDatabase=vereveda_matriz\n")
                          .arg(qEnvironmentVariable("VEREVEDA_PG_PORT"))
                          .toLatin1());
    dataSources.close();
    QFile ini(QDir(dbs.folder()).filePath(QStringLiteral("Vadedudu.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[BDados]\r\nTipoMatriz=MSSQL\r\nMatriz=LojaMatriz\r\n"
                             "Tipo=Standard\r\nCaminho=%1\r\nSenhaMSSQL=%2\r\n")
                  .arg(dbs.filialFolder(), password)
                  .toLatin1());
    ini.close();
    ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    dbs.filial().close();
    dbs.matriz().close();

    QProcess runner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ODBCINI"), odbcIni);
    runner.setProcessEnvironment(environment);
    runner.setWorkingDirectory(dbs.folder());
    // A dry run opens the head office (the history alone would need only the branch); the
    // server's database may lack the table, which is told only once the login went through.
    runner.start(QStringLiteral(VEREVEDA_CLI),
                 {QStringLiteral("--simular"), QStringLiteral("vendedores")});
    QVERIFY(runner.waitForFinished(120000));
    const QByteArray output = runner.readAllStandardOutput() + runner.readAllStandardError();
    const bool refused = output.contains("conectar ao banco de dados") ||
                         output.contains("recusou o usuário ou a senha");
    QVERIFY2(refused != loggedIn, output.constData());
    if (!loggedIn) QVERIFY2(output.contains("LojaMatriz"), output.constData());
    QVERIFY2(!showsPassword(output), output.constData());
  }
};

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
