#pragma once

#include "db/embedded/AttachedSource.h"

#include <QVariant>

#include <optional>
#include <vector>

namespace passes {

// A key's fingerprint, and its value when it is a number. Two keys the engine finds equal always
// share one, whatever the column's type or collation (numbers by value, text without regard to
// case, accents and surrounding blanks); different keys may share one too. It only tells, row by
// row and fast, when an exact removal may be needed: the branch's rule (db::KeyRule) decides the
// rest.
struct KeyPrint {
  quint64 fingerprint = 0;
  std::optional<double> number;
};

KeyPrint keyPrint(const QVariant& key);
// The same for a key the engine holds, read from its bytes for the usual keys (whole numbers, or
// texts of up to 15 digits), so that those are not made values first.
KeyPrint keyPrint(const db::AttachedSource::RowKey& key);

// A set of fingerprints in one flat array, so that a million keys take a few megabytes.
class FingerprintSet {
 public:
  // Answers whether it was there already.
  bool insert(quint64 value);
  bool contains(quint64 value) const;

 private:
  void grow();

  std::vector<quint64> m_slots;
  size_t m_size = 0;
};

// The keys inserted so far in one table's copy. Keys that come as numbers in increasing order
// (the usual order of a numbered catalogue) cannot repeat one another and never share a
// fingerprint: they are only listed, in order, without a lookup each; the other keys go into a
// set of fingerprints, and one of them repeats a listed number only when the number its
// fingerprint is made from is in the list.
class InsertedKeys {
 public:
  explicit InsertedKeys(qint64 expected);

  // Adds a key; answers whether a key with its fingerprint was inserted before.
  bool insert(const KeyPrint& key);

 private:
  bool listed(quint64 fingerprint) const;

  std::vector<double> m_numbers;
  FingerprintSet m_others;
};

}  // namespace passes
