// LinkedFifo: a first-in first-out list whose links live in the queued
// records themselves, so queuing and removing never allocate and can run in
// a real-time task. A record is in at most one list at a time; its link
// takes itself out of the list when the record is destroyed, so an owner may
// drop a record that is still queued.
#pragma once

#include <cstdint>

namespace QbIoKyr {

template <typename T>
class LinkedFifo;

template <typename T>
class ListLink {
 public:
  ListLink() = default;
  // A copied record is not in its original's list.
  ListLink(const ListLink&) {}
  ListLink& operator=(const ListLink&) { return *this; }
  ~ListLink() { Unlink(); }

  bool IsLinked() const { return next_ != nullptr; }
  void Unlink() {
    if (!next_) return;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    prev_ = next_ = nullptr;
    item_ = nullptr;
  }

 private:
  friend class LinkedFifo<T>;
  ListLink* prev_ = nullptr;
  ListLink* next_ = nullptr;
  T* item_ = nullptr;
};

template <typename T>
class LinkedFifo {
 public:
  LinkedFifo() { sentinel_.prev_ = sentinel_.next_ = &sentinel_; }
  LinkedFifo(const LinkedFifo&) = delete;
  LinkedFifo& operator=(const LinkedFifo&) = delete;
  ~LinkedFifo() { Clear(); }

  bool Empty() const { return sentinel_.next_ == &sentinel_; }
  T* Front() const { return Empty() ? nullptr : sentinel_.next_->item_; }
  // Walks the list: for the configuration context, not for the cycle.
  uint64_t Count() const {
    uint64_t count = 0;
    for (const ListLink<T>* link = sentinel_.next_; link != &sentinel_; link = link->next_) ++count;
    return count;
  }

  // False, and nothing changes, when the link is already in a list.
  bool PushBack(T& item, ListLink<T>& link) { return InsertAfter(*sentinel_.prev_, item, link); }
  bool PushFront(T& item, ListLink<T>& link) { return InsertAfter(sentinel_, item, link); }

  // Takes every record out of the list.
  void Clear() {
    while (!Empty()) sentinel_.next_->Unlink();
  }

 private:
  bool InsertAfter(ListLink<T>& position, T& item, ListLink<T>& link) {
    if (link.IsLinked()) return false;
    link.item_ = &item;
    link.prev_ = &position;
    link.next_ = position.next_;
    position.next_->prev_ = &link;
    position.next_ = &link;
    return true;
  }

  // The sentinel is both ends of the ring: head before the first record,
  // tail after the last.
  ListLink<T> sentinel_;
};

}  // namespace QbIoKyr
