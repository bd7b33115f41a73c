#include "RunnerProcess.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>

namespace testing {

RunnerRun runRunner(const QString& folder, const QStringList& arguments,
                    const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral(VEREVEDA_CLI), arguments);
  const bool ended = process.waitForFinished(120000);
  if (!ended) {
    process.kill();
    process.waitForFinished();
  }
  return {ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

QList<QJsonObject> jsonLines(const QString& out) {
  QList<QJsonObject> objects;
  for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      qWarning("not a JSON object: %s", qPrintable(line));
      return {};
    }
    objects.append(document.object());
  }
  return objects;
}

}  // namespace testing
