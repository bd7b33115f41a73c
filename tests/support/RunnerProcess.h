#pragma once

#include <QJsonObject>
#include <QList>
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

// Each line of an output as a JSON object; empty, with a warning, when a line is not one.
QList<QJsonObject> jsonLines(const QString& out);

}  // namespace testing
