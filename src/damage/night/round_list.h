// A night's rounds as shared, immutable records.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "damage/types.h"

namespace vt::damage {

// Reads like a vector of rounds, but every copy of the list shares the
// rounds' records: a snapshot takes the night's rounds without copying them,
// and the texts of a round are kept by its record (RoundTexts), so a round
// no change touched is never encoded again. A record is never changed once
// in a list: a change puts a new record in its place, so every list already
// holding the old one keeps it as it was.
class RoundList {
 public:
  using Record = std::shared_ptr<const RoundResult>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = RoundResult;
    using difference_type = std::ptrdiff_t;
    using pointer = const RoundResult*;
    using reference = const RoundResult&;

    const_iterator() = default;
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    friend class RoundList;
    using Base = std::vector<Record>::const_iterator;
    explicit const_iterator(Base at) : at_(at) {}
    Base at_{};
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using value_type = RoundResult;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const RoundResult&;
  using const_reference = const RoundResult&;

  RoundList() = default;
  explicit RoundList(std::vector<RoundResult> rounds) {
    records_.reserve(rounds.size());
    for (RoundResult& r : rounds) records_.push_back(std::make_shared<const RoundResult>(std::move(r)));
  }
  RoundList(std::initializer_list<RoundResult> rounds) : RoundList(std::vector<RoundResult>(rounds)) {}

  [[nodiscard]] std::size_t size() const { return records_.size(); }
  [[nodiscard]] bool empty() const { return records_.empty(); }
  [[nodiscard]] const_iterator begin() const { return const_iterator(records_.begin()); }
  [[nodiscard]] const_iterator end() const { return const_iterator(records_.end()); }
  [[nodiscard]] const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  [[nodiscard]] const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  [[nodiscard]] const RoundResult& operator[](std::size_t i) const { return *records_[i]; }
  [[nodiscard]] const RoundResult& at(std::size_t i) const { return *records_.at(i); }
  [[nodiscard]] const RoundResult& front() const { return *records_.front(); }
  [[nodiscard]] const RoundResult& back() const { return *records_.back(); }
  [[nodiscard]] const Record& record(std::size_t i) const { return records_[i]; }
  [[nodiscard]] std::vector<RoundResult> toVector() const { return {begin(), end()}; }

  void push_back(RoundResult round) { records_.push_back(std::make_shared<const RoundResult>(std::move(round))); }
  void clear() { records_.clear(); }
  const_iterator erase(const_iterator at) { return const_iterator(records_.erase(at.at_)); }
  void set(std::size_t i, RoundResult round) { records_[i] = std::make_shared<const RoundResult>(std::move(round)); }
  void set(const_iterator at, RoundResult round) { set(static_cast<std::size_t>(at - begin()), std::move(round)); }
  // Round i, changed by `change` on a copy of its record.
  template <class Change>
  void edit(std::size_t i, Change&& change) {
    auto next = std::make_shared<RoundResult>(*records_[i]);
    std::forward<Change>(change)(*next);
    records_[i] = std::move(next);
  }
  // Every round through `change`, first to last; only the rounds it changed
  // get new records. Each round is copied and compared, so this is for the
  // rare changes that may touch any round (a rename, a new stake rule).
  template <class Change>
  void editEach(Change&& change) {
    for (Record& r : records_) {
      RoundResult next = *r;
      change(next);
      if (next != *r) r = std::make_shared<const RoundResult>(std::move(next));
    }
  }

  friend bool operator==(const RoundList& a, const RoundList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a.records_[i] != b.records_[i] && *a.records_[i] != *b.records_[i]) return false;
    }
    return true;
  }

 private:
  std::vector<Record> records_;
};

}  // namespace vt::damage
