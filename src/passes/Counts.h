#pragma once

#include <QString>

namespace passes {

// Every count a person reads (boxes, tooltips, the runner, the history) is written one way: with
// the Brazilian thousands separator, "1.000.300".
QString countText(qint64 value);

// The count and its word in agreement: "1 linha", "0 linhas", "1.000 linhas".
QString counted(qint64 value, const QString& singular, const QString& plural);

}  // namespace passes
