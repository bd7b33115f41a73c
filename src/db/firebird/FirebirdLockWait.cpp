#include "db/firebird/FirebirdLockWait.h"

#include <QByteArray>
#include <QString>

#include <dlfcn.h>
#include <ibase.h>

#include <array>
#include <atomic>
#include <cstdarg>

// The programs export isc_start_transaction (see the link options of the core library), so the
// dynamic linker binds the driver's calls to this definition before the client library's own.

namespace db {

namespace {

std::atomic<int> lockWaitSeconds{0};
// The table the next transaction of this thread reserves; empty for none.
thread_local QByteArray reservedTable;
thread_local long lastStartCode = 0;

using StartTransaction = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, short, ...);

StartTransaction clientStartTransaction() {
  static const StartTransaction found = []() -> StartTransaction {
    for (const char* library : {"libfbclient.so.2", "libfbclient.so"}) {
      if (void* loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD))
        if (void* symbol = dlsym(loaded, "isc_start_transaction"))
          return reinterpret_cast<StartTransaction>(symbol);
    }
    return nullptr;
  }();
  return found;
}

// The server's defaults (a snapshot that writes and waits), with the wait bounded when a bound
// is set, and the reserved table, if any.
QByteArray transactionParameters(int seconds, const QByteArray& table) {
  QByteArray parameters;
  for (const char item : {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait})
    parameters.append(item);
  if (seconds > 0) {
    const auto value = static_cast<unsigned int>(seconds);
    parameters.append(static_cast<char>(isc_tpb_lock_timeout));
    parameters.append(static_cast<char>(4));
    for (int shift = 0; shift < 32; shift += 8)
      parameters.append(static_cast<char>((value >> shift) & 0xff));
  }
  if (!table.isEmpty()) {
    parameters.append(static_cast<char>(isc_tpb_lock_write));
    parameters.append(static_cast<char>(table.size()));
    parameters.append(table);
    parameters.append(static_cast<char>(isc_tpb_protected));
  }
  return parameters;
}

ISC_STATUS refuse(ISC_STATUS* status) {
  status[0] = isc_arg_gds;
  status[1] = isc_bad_tpb_form;
  status[2] = isc_arg_end;
  return status[1];
}

}  // namespace

void setFirebirdLockWait(int seconds) { lockWaitSeconds = seconds; }

long lastTransactionStartCode() { return lastStartCode; }

FirebirdTableReservation::FirebirdTableReservation(const QString& table) {
  // The name as the catalogue holds a table created without quotes.
  reservedTable = table.toUpper().toUtf8().left(255);
}

FirebirdTableReservation::~FirebirdTableReservation() { reservedTable.clear(); }

}  // namespace db

extern "C" ISC_STATUS isc_start_transaction(ISC_STATUS* status, isc_tr_handle* transaction,
                                            short count, ...) {
  const db::StartTransaction start = db::clientStartTransaction();
  if (!start) return db::refuse(status);
  // The driver starts transactions on one database; more are passed on as they came.
  constexpr short kMost = 3;
  if (count < 1 || count > kMost) return db::refuse(status);
  struct Part {
    isc_db_handle* database;
    int length;
    const char* parameters;
  };
  std::array<Part, kMost> parts{};
  va_list arguments;
  va_start(arguments, count);
  for (short i = 0; i < count; ++i) {
    parts[i].database = va_arg(arguments, isc_db_handle*);
    parts[i].length = va_arg(arguments, int);
    parts[i].parameters = va_arg(arguments, const char*);
  }
  va_end(arguments);
  const int seconds = db::lockWaitSeconds;
  const QByteArray parameters = db::transactionParameters(seconds, db::reservedTable);
  for (short i = 0; i < count; ++i) {
    if ((seconds > 0 || !db::reservedTable.isEmpty()) && parts[i].length == 0) {
      parts[i].length = static_cast<int>(parameters.size());
      parts[i].parameters = parameters.constData();
    }
  }
  ISC_STATUS result = 0;
  switch (count) {
    case 1:
      result =
          start(status, transaction, 1, parts[0].database, parts[0].length, parts[0].parameters);
      break;
    case 2:
      result = start(status, transaction, 2, parts[0].database, parts[0].length,
                     parts[0].parameters, parts[1].database, parts[1].length, parts[1].parameters);
      break;
    default:
      result = start(status, transaction, 3, parts[0].database, parts[0].length,
                     parts[0].parameters, parts[1].database, parts[1].length, parts[1].parameters,
                     parts[2].database, parts[2].length, parts[2].parameters);
      break;
  }
  db::lastStartCode = status[0] == isc_arg_gds ? static_cast<long>(status[1]) : 0;
  return result;
}
