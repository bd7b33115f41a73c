#pragma once

#include "db/Dialect.h"
#include "db/KeySameness.h"
#include "db/Values.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

namespace comparison {

// A value in one form whatever engine delivered it or whatever the copy's conversion gave: a
// head-office value converted for its branch column and the branch's value read back agree
// exactly when the copy would store the one as the other.
QString storedText(const QVariant& value, const db::ColumnInfo& column);

// A value as the differences show it.
QString shownValue(const QVariant& value, const db::ColumnInfo& column);

// A running fingerprint of a sequence of values as the branch column stores them; a null and the
// empty text differ, and so do values split differently between fields. A value arrives either
// as the engine holds it (an embedded database's cell) or as a value the layer reads or converts;
// both give the same fingerprint for the same stored value: numbers by their value, texts by their
// UTF-8 bytes, date-times by the text the embedded kind stores them as.
class Fingerprint {
 public:
  void add(const QVariant& value, const db::ColumnInfo& column) {
    if (db::isNull(value)) return mix(kNull, 0);
    bool isNumber = false;
    if (scaled(column)) {
      const double number = value.toDouble(&isNumber);
      if (isNumber) return addScaled(number, column.scale);
    }
    if (db::holdsNumber(value)) {
      if (const std::optional<qint64> whole = db::wholeNumber(value)) return addInteger(*whole);
      return addReal(value.toDouble());
    }
    switch (value.typeId()) {
      case QMetaType::Bool:
        return addInteger(value.toBool() ? 1 : 0);
      case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return addText(kBytes, bytes.constData(), bytes.size());
      }
      default: {
        QString stored = storedText(value, column);
        // A padded column gives its values back with blanks at the end: they are no part of
        // the value.
        if (column.fixedLength) {
          qsizetype end = stored.size();
          while (end > 0 && stored[end - 1] == u' ') --end;
          stored.truncate(end);
        }
        const QByteArray text = stored.toUtf8();
        return addText(kText, text.constData(), text.size());
      }
    }
  }

  // False, having added nothing, for a cell only its value can tell.
  bool addCell(const db::EngineCell& cell, const db::ColumnInfo& column) {
    switch (cell.storage) {
      case db::EngineCell::Storage::Null:
        mix(kNull, 0);
        return true;
      case db::EngineCell::Storage::Integer:
        if (scaled(column))
          addScaled(static_cast<double>(cell.integer), column.scale);
        else
          addInteger(cell.integer);
        return true;
      case db::EngineCell::Storage::Float:
        if (scaled(column))
          addScaled(cell.real, column.scale);
        else
          addReal(cell.real);
        return true;
      case db::EngineCell::Storage::Text:
        if (scaled(column) || column.fixedLength) return false;
        addText(kText, cell.text, cell.bytes);
        return true;
    }
    return false;
  }

  quint64 value() const { return m_hash; }

 private:
  enum : quint64 { kNull = 1, kInteger, kReal, kText, kBytes, kScaled };

  static bool scaled(const db::ColumnInfo& column) {
    return column.type == db::ColumnType::Numeric && column.scale > 0;
  }

  void mix(quint64 tag, quint64 word) { m_hash = qHash(word, m_hash * 31 + tag); }

  void addInteger(qint64 number) { mix(kInteger, static_cast<quint64>(number)); }

  // A whole number reads the same from an integer or a real column.
  void addReal(double number) {
    if (const std::optional<qint64> whole = db::wholeNumber(number)) return addInteger(*whole);
    if (number == 0) number = 0;  // -0.0
    quint64 bits;
    std::memcpy(&bits, &number, sizeof bits);
    mix(kReal, bits);
  }

  // A NUMERIC(p,s) column holds its scale's digits, whatever binary digits the double carrying
  // the value has beyond them.
  void addScaled(double number, int scale) {
    // The powers a scale takes, each exact in a double, without a call per value.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double power = scale >= 0 && scale < static_cast<int>(std::size(kPowers))
                             ? kPowers[scale]
                             : std::pow(10.0, scale);
    const double units = std::round(number * power);
    if (!std::isfinite(units) || std::fabs(units) >= 9.0e18) return addReal(number);
    mix(kScaled, static_cast<quint64>(static_cast<qint64>(units)));
  }

  void addText(quint64 tag, const char* text, qsizetype bytes) {
    m_hash = qHashBits(text, static_cast<size_t>(bytes), m_hash * 31 + tag);
    mix(tag, static_cast<quint64>(bytes));
  }

  size_t m_hash = 0x243f6a8885a308d3ULL;
};

}  // namespace comparison
