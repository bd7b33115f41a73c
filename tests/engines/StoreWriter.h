#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

namespace testing {

// A store program writing the embedded branch on a thread and a connection of its own, a row
// every few milliseconds, each write waiting for a lock as long as such programs usually do.
class StoreWriter {
 public:
  explicit StoreWriter(const QString& file)
      : m_thread([this, file] {
          const QString name = QStringLiteral("store");
          {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
            if (!db.open()) {
              m_firstFailure = db.lastError().text();
              ++m_failed;
            }
            QSqlQuery write(db);
            write.prepare(
                QStringLiteral("INSERT INTO Cad_Vendedor (Vendedor, Nome) VALUES (?, 'loja')"));
            for (int i = 1; !m_stop.load() && db.isOpen(); ++i) {
              write.addBindValue(QStringLiteral("L%1").arg(i));
              if (write.exec()) {
                ++m_written;
              } else {
                if (m_failed++ == 0) m_firstFailure = write.lastError().text();
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
          }
          QSqlDatabase::removeDatabase(name);
        }) {}
  ~StoreWriter() { stop(); }
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int written() const { return m_written.load(); }
  int failed() const { return m_failed.load(); }
  QString firstFailure() const { return m_firstFailure; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_written{0};
  std::atomic<int> m_failed{0};
  QString m_firstFailure;  // read after the thread has ended
  std::thread m_thread;
};

}  // namespace testing
