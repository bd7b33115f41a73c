/*
 * Starts the command-line program as a child process in a given folder, in two ways. One call
 * blocks until the child ends and returns its status and both outputs; the other keeps the child
 * running so that a test can watch standard error, signal it and wait for its end. The running
 * form collects standard error in one buffer, so text seen during a wait is still there
 * afterwards.
 */
#include "RunnerProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>

#include <csignal>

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
  // exitCode() means something only after a normal exit, so the exit status is checked before it
  // is read.
  return {ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

StartedRunner::StartedRunner(const QString& folder, const QStringList& arguments) {
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral(VEREVEDA_CLI), arguments);
  process.waitForStarted();
}

StartedRunner::~StartedRunner() {
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
  }
}

bool StartedRunner::waitForError(const QByteArray& text, int milliseconds) {
  QElapsedTimer waiting;
  waiting.start();
  // Waits in slices of up to 100 ms. When the child ends, its last output is still appended before
  // the loop stops and the text is looked for once more.
  while (!errors.contains(text) && waiting.elapsed() < milliseconds &&
         process.state() == QProcess::Running) {
    process.waitForReadyRead(100);
    errors += process.readAllStandardError();
  }
  return errors.contains(text);
}

void StartedRunner::signal(int number) {
  if (const auto pid = static_cast<pid_t>(process.processId()); pid > 0) ::kill(pid, number);
}

bool StartedRunner::finish(int milliseconds) {
  const bool ended =
      process.state() == QProcess::NotRunning || process.waitForFinished(milliseconds);
  errors += process.readAllStandardError();
  return ended;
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
