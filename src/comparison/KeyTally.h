#pragma once

#include "comparison/Comparison.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace comparison {

// The keys of a table, one slot per key in one flat array: the key's fingerprint, and packed in
// one word what is known of the key so far: the sum of its branch rows' value fingerprints (39
// bits), less those of its head-office rows when every copy is kept; how many branch rows and how
// many head-office rows have it (each counted up to 4 095); and whether a head-office row had
// the values of the branch row. A sum is kept rather than each row's fingerprint so that
// copies of one key in any order and number still fit the slot. A million keys take 32 MB.
class BranchKeys {
 public:
  struct Slot {
    quint64 key = 0;
    quint64 packed = 0;

    quint64 values() const { return packed & kValueMask; }
    int branchRows() const { return static_cast<int>((packed >> kBranchShift) & kCountMask); }
    int headRows() const { return static_cast<int>((packed >> kHeadShift) & kCountMask); }
    bool anyMatched() const { return (packed >> 63) != 0; }

    void addBranchRow(quint64 fingerprint) {
      setValues(values() + fingerprint);
      count(kBranchShift);
    }
    // A head-office row of a key whose copies are all kept: its values are taken off the sum.
    void takeHeadRow(quint64 fingerprint) {
      setValues(values() - fingerprint);
      count(kHeadShift);
    }
    // A head-office row of a key of which one copy is kept.
    void matchHeadRow(quint64 fingerprint) {
      packed |= quint64(values() == (fingerprint & kValueMask)) << 63;
      count(kHeadShift);
    }
    void countHeadRow() { count(kHeadShift); }

   private:
    void setValues(quint64 sum) { packed = (packed & ~kValueMask) | (sum & kValueMask); }
    void count(int shift) {
      if (((packed >> shift) & kCountMask) < kCountMask) packed += quint64(1) << shift;
    }
  };

  // Answers the slot of the key, made with no rows when it was not there.
  Slot& at(quint64 key) {
    if (key == 0) key = 1;
    if ((m_size + 1) * 2 > m_slots.size()) grow();
    const size_t mask = m_slots.size() - 1;
    for (size_t i = key & mask;; i = (i + 1) & mask) {
      if (m_slots[i].key == key) return m_slots[i];
      if (m_slots[i].key == 0) {
        m_slots[i].key = key;
        ++m_size;
        return m_slots[i];
      }
    }
  }

  Slot* find(quint64 key) {
    if (key == 0) key = 1;
    if (m_slots.empty()) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = key & mask;; i = (i + 1) & mask) {
      if (m_slots[i].key == key) return &m_slots[i];
      if (m_slots[i].key == 0) return nullptr;
    }
  }

  bool anyUnmatched() const {
    for (const Slot& slot : m_slots)
      if (slot.key != 0 && slot.branchRows() > 0 && slot.headRows() == 0) return true;
    return false;
  }

 private:
  static constexpr quint64 kValueMask = (quint64(1) << 39) - 1;
  static constexpr quint64 kCountMask = 0xfff;
  static constexpr int kBranchShift = 39;
  static constexpr int kHeadShift = 51;

  void grow() {
    const size_t capacity = std::max<size_t>(1024, m_slots.size() * 2);
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(capacity));
    m_size = 0;
    const size_t mask = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.key == 0) continue;
      size_t i = slot.key & mask;
      while (m_slots[i].key != 0) i = (i + 1) & mask;
      m_slots[i] = slot;
      ++m_size;
    }
  }

  std::vector<Slot> m_slots;
  size_t m_size = 0;
};

// What a key's slot says once the head-office rows read so far are all there are: nothing when
// the branch holds what the pass leaves.
std::optional<DifferenceKind> verdictOf(const BranchKeys::Slot& slot, bool oneCopyKept);

// "2 linhas na filial, 1 na matriz": how many rows of the key each side has.
QString rowCounts(const BranchKeys::Slot& slot, bool oneCopyKept);

// The differences found so far, one verdict per key: a key the head office repeats is judged
// again at each of its rows, its earlier verdict withdrawn, so that only the verdict at its last
// row counts. Only the first differences are kept, up to the limit.
class Findings {
 public:
  Findings(TableComparison& result, int limit) : m_result(result), m_limit(limit) {}

  // Whether a difference added now would be kept, and so whether its columns are worth reading.
  bool keeping() const { return m_limit < 0 || m_kept < m_limit; }

  void add(Difference difference, std::optional<quint64> key = std::nullopt) {
    ++m_result.counts[static_cast<size_t>(difference.kind)];
    if (!keeping()) return;
    if (key) m_keptAt.insert(*key, m_entries.size());
    m_entries.push_back(std::move(difference));
    ++m_kept;
  }

  // Where the next difference kept goes, and a kept one while it is not withdrawn.
  size_t nextIndex() const { return m_entries.size(); }
  Difference* kept(size_t at) { return m_entries[at] ? &*m_entries[at] : nullptr; }

  void withdraw(quint64 key, DifferenceKind kind) {
    --m_result.counts[static_cast<size_t>(kind)];
    const auto kept = m_keptAt.constFind(key);
    if (kept == m_keptAt.cend()) return;
    m_entries[*kept].reset();
    --m_kept;
    m_keptAt.erase(kept);
  }

  void finish() {
    for (std::optional<Difference>& entry : m_entries)
      if (entry) m_result.listed.push_back(std::move(*entry));
  }

 private:
  TableComparison& m_result;
  int m_limit;
  std::vector<std::optional<Difference>> m_entries;
  qsizetype m_kept = 0;
  QHash<quint64, size_t> m_keptAt;
};

}  // namespace comparison
