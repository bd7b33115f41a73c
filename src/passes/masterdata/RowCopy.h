#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace db {
class Query;
class Table;
}  // namespace db

namespace passes {

// Copies the current row of a head-office result into a branch row in insert state, field by
// field by name without regard to case. Every head-office field must exist in the branch; branch
// fields without a counterpart keep what a new row gets. Named fields can be left out or given
// another value. The matching of names is done on the first row and kept.
class RowCopy {
 public:
  struct Rules {
    QStringList skipped = {};  // head-office fields not copied
    QStringList replaced =
        {};  // head-office fields whose branch field gets a value of the caller's
    Qt::CaseSensitivity caseOfRules = Qt::CaseInsensitive;
  };

  explicit RowCopy(db::Table& target);
  RowCopy(db::Table& target, Rules rules);

  // replacements[i] is the value for rules.replaced[i].
  void copy(const db::Query& source, const QList<QVariant>& replacements = {});
  // The same from a row held in memory: values[i] is the value of the field names[i].
  void copy(const QStringList& names, const QVariantList& values,
            const QList<QVariant>& replacements = {});

  // The first copied value the branch would refuse for its column, by the checks the row's post
  // makes: a value the column cannot hold, a null into a column that requires a value. Asked
  // before the row is copied; the values given a replacement are the caller's.
  struct Refusal {
    int target;      // the branch field
    QVariant value;  // the head-office value
    bool missing;    // a null into a required column; otherwise a value the column cannot hold
  };
  std::optional<Refusal> refusal(const db::Query& source);
  std::optional<Refusal> refusal(const QStringList& names, const QVariantList& values);
  // The head-office value copied into the branch field, after a refusal was asked for.
  QVariant valueFor(int target, const db::Query& source) const;
  QVariant valueFor(int target, const QVariantList& values) const;

 private:
  void match(const QStringList& names);
  void matchSource(const db::Query& source);
  template <typename Read>
  std::optional<Refusal> firstRefusal(const Read& read);

  struct Entry {
    int source;
    int target;
    int replacement;  // -1: the source value
  };

  db::Table& m_target;
  Rules m_rules;
  bool m_matched = false;
  std::vector<Entry> m_entries;
  std::vector<size_t> m_checkOrder;  // m_entries' indices by branch field
};

}  // namespace passes
