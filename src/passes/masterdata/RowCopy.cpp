/*
 * Carries the columns of a source row into the fields of a branch table, matched by name. The
 * first row seen fixes the matching, which the checks and copies then reuse by position. A caller
 * can ask for the first value the branch would refuse before copying the row. Copying only sets
 * the fields of the target; storing the row is left to the caller.
 */
#include "passes/masterdata/RowCopy.h"

#include "db/Query.h"
#include "db/Table.h"
#include "db/Values.h"

#include <algorithm>
#include <numeric>

namespace passes {

RowCopy::RowCopy(db::Table& target) : m_target(target) {}

RowCopy::RowCopy(db::Table& target, Rules rules) : m_target(target), m_rules(std::move(rules)) {}

// Each entry ties a source position to a branch field and, for a replaced column, to a place in
// the list of replacements.
void RowCopy::match(const QStringList& names) {
  m_entries.clear();
  for (int i = 0; i < names.size(); ++i) {
    const QString& name = names[i];
    // Skipping comes first, so a name in both lists is not copied at all.
    if (m_rules.skipped.contains(name, m_rules.caseOfRules)) continue;
    int replacementIndex = -1;
    // The position in this list is also the position of the value in the replacements given to
    // copy, so both must keep the same order.
    for (int r = 0; r < m_rules.replaced.size(); ++r) {
      if (m_rules.replaced[r].compare(name, m_rules.caseOfRules) == 0) {
        replacementIndex = r;
        break;
      }
    }
    const int target =
        m_target.fieldByName(replacementIndex >= 0 ? m_rules.replaced[replacementIndex] : name);
    m_entries.push_back({i, target, replacementIndex});
  }
  // Refusals are looked for in the branch's column order, the order the comparison reads them
  // in: a row with two refused values is told by the same column in both.
  m_checkOrder.resize(m_entries.size());
  // Positions are sorted rather than the entries, so copying keeps the source order: targets 4, 0,
  // 2 are checked in the order 1, 2, 0.
  std::iota(m_checkOrder.begin(), m_checkOrder.end(), size_t{0});
  std::sort(m_checkOrder.begin(), m_checkOrder.end(),
            [&](size_t a, size_t b) { return m_entries[a].target < m_entries[b].target; });
  m_matched = true;
}

// Later rows must have the same columns in the same order, because their names are not read again.
void RowCopy::matchSource(const db::Query& source) {
  if (m_matched) return;
  QStringList names;
  for (int i = 0; i < source.fieldCount(); ++i) names.append(source.fieldName(i));
  match(names);
}

// Replaced columns are passed over, since their source value is never stored, and so are columns
// the branch lacks. The last member of a refusal tells a null in a required column (true) from a
// value that cannot be converted (false).
template <typename Read>
std::optional<RowCopy::Refusal> RowCopy::firstRefusal(const Read& read) {
  for (size_t at : m_checkOrder) {
    const Entry& entry = m_entries[at];
    if (entry.replacement >= 0 || entry.target < 0) continue;
    const QVariant value = read(entry.source);
    const std::optional<QVariant> stored = m_target.converted(entry.target, value);
    if (!stored) return Refusal{entry.target, value, false};
    if (m_target.columns()[entry.target].required && db::isNull(*stored))
      return Refusal{entry.target, value, true};
  }
  return std::nullopt;
}

std::optional<RowCopy::Refusal> RowCopy::refusal(const db::Query& source) {
  matchSource(source);
  return firstRefusal([&](int index) { return source.value(index); });
}

std::optional<RowCopy::Refusal> RowCopy::refusal(const QStringList& names,
                                                 const QVariantList& values) {
  if (!m_matched) match(names);
  return firstRefusal([&](int index) { return values.value(index); });
}

// Gives an empty value for a replaced or unmatched field, and for every field before the first
// matching.
QVariant RowCopy::valueFor(int target, const db::Query& source) const {
  for (const Entry& entry : m_entries)
    if (entry.target == target && entry.replacement < 0) return source.value(entry.source);
  return {};
}

QVariant RowCopy::valueFor(int target, const QVariantList& values) const {
  for (const Entry& entry : m_entries)
    if (entry.target == target && entry.replacement < 0) return values.value(entry.source);
  return {};
}

// A replacement missing from a list that is too short is set as an empty value.
void RowCopy::copy(const db::Query& source, const QList<QVariant>& replacements) {
  matchSource(source);
  for (const Entry& entry : m_entries) {
    if (entry.replacement >= 0)
      m_target.setValue(entry.target, replacements.value(entry.replacement));
    else
      m_target.setFrom(entry.target, source, entry.source);
  }
}

// The values must follow the order of the names used at the first matching; names given later are
// ignored.
void RowCopy::copy(const QStringList& names, const QVariantList& values,
                   const QList<QVariant>& replacements) {
  if (!m_matched) match(names);
  for (const Entry& entry : m_entries) {
    m_target.setValue(entry.target, entry.replacement >= 0 ? replacements.value(entry.replacement)
                                                           : values.value(entry.source));
  }
}

}  // namespace passes
