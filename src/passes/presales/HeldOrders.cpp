/*
 * Keeps held orders beside a set of their folded keys, so a possible clash costs one lookup; both
 * empty together.
 */
#include "passes/presales/HeldOrders.h"

#include "db/KeySameness.h"

namespace passes {

bool HeldOrders::mayShareARecord(const QString& keyText) const {
  return m_folded.contains(db::mayBeSameForm(keyText));
}

void HeldOrders::keep(Held held) {
  m_folded.insert(db::mayBeSameForm(held.key));
  m_held.push_back(std::move(held));
}

void HeldOrders::forget() {
  m_held.clear();
  m_folded.clear();
}

}  // namespace passes
