#include "passes/presales/HeldOrders.h"

namespace passes {

namespace {

// Keys the branch may take for one: differing in case or surrounding blanks.
QString folded(const QString& key) { return key.trimmed().toCaseFolded(); }

}  // namespace

bool HeldOrders::mayShareARecord(const QString& keyText) const {
  return m_folded.contains(folded(keyText));
}

void HeldOrders::keep(Held held) {
  m_folded.insert(folded(held.key));
  m_held.push_back(std::move(held));
}

void HeldOrders::forget() {
  m_held.clear();
  m_folded.clear();
}

}  // namespace passes
