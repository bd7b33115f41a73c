#pragma once

#include "EnginePair.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <csignal>
#include <utility>

namespace testing {

// The test's own server, stopped (no answer to anything, connections left open) while the guard
// lives: the Firebird server process, or every process of the PostgreSQL cluster (its postmaster
// first, so that it starts no other).
class PausedServer {
 public:
  explicit PausedServer(Engine engine = Engine::Firebird) {
    pid_t server = 0;
    if (engine == Engine::Firebird) {
      QFile file(qEnvironmentVariable("VEREVEDA_FB_PIDFILE"));
      if (file.open(QIODevice::ReadOnly)) server = file.readAll().trimmed().toInt();
    } else if (engine == Engine::Odbc) {
      QFile file(qEnvironmentVariable("VEREVEDA_PG_DATA") + QStringLiteral("/postmaster.pid"));
      if (file.open(QIODevice::ReadOnly)) server = file.readLine().trimmed().toInt();
    }
    if (server <= 0 || ::kill(server, SIGSTOP) != 0) return;
    m_pids.append(server);
    if (engine != Engine::Odbc) return;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      // pid (name) state ppid ...: the name may hold blanks, the parent follows its ')'.
      const QByteArray line = stat.readAll();
      const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
      if (after.size() > 1 && after[1].toInt() == server && ::kill(entry.toInt(), SIGSTOP) == 0)
        m_pids.append(entry.toInt());
    }
  }
  ~PausedServer() { resume(); }
  PausedServer(const PausedServer&) = delete;
  PausedServer& operator=(const PausedServer&) = delete;
  bool paused() const { return !m_pids.isEmpty(); }
  void resume() {
    for (const pid_t pid : std::as_const(m_pids)) ::kill(pid, SIGCONT);
    m_pids.clear();
  }

 private:
  QList<pid_t> m_pids;
};

}  // namespace testing
