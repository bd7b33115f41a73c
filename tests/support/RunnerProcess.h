#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testing {

// How a run of the runner ended: its exit status (-1 when it crashed or did not end within two
// minutes) and what it wrote.
struct RunnerRun {
  int status;
  QString out;
  QString err;
};

// Runs the runner built with the tests in folder, where its Vadedudu.ini is.
RunnerRun runRunner(
    const QString& folder, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// A runner started in folder and left running, its standard error read as it comes; killed when
// it goes, should it still run.
struct StartedRunner {
  StartedRunner(const QString& folder, const QStringList& arguments);
  ~StartedRunner();
  StartedRunner(const StartedRunner&) = delete;
  StartedRunner& operator=(const StartedRunner&) = delete;

  // Waits until standard error holds the text; false when the runner ended or time ran out.
  bool waitForError(const QByteArray& text, int milliseconds);
  // Never to pid 0, the test's own process group, once the runner has ended.
  void signal(int number);
  // Whether it ended within the time; an end already seen by the event loop counts too.
  bool finish(int milliseconds);
  QString output() const { return QString::fromUtf8(errors); }

  QProcess process;
  QByteArray errors;
};

// Each line of an output as a JSON object; empty, with a warning, when a line is not one.
QList<QJsonObject> jsonLines(const QString& out);

}  // namespace testing
