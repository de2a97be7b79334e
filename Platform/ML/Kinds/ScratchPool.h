#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace mlrt {

// Scratch buffers of a const computation that may run on several threads at once. Each run
// leases one (a fresh one when all are in use) and gives it back when the lease ends, so that
// later runs neither allocate nor touch fresh pages; the pool holds at most one per concurrent run.
template <typename Scratch>
class ScratchPool {
 public:
  class Lease {
   public:
    Lease(const ScratchPool& pool, std::unique_ptr<Scratch> scratch)
        : pool_(pool), scratch_(std::move(scratch)) {}
    ~Lease() { pool_.giveBack(std::move(scratch_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Scratch& operator*() const { return *scratch_; }
    Scratch* operator->() const { return scratch_.get(); }

   private:
    const ScratchPool& pool_;
    std::unique_ptr<Scratch> scratch_;
  };

  Lease lease() const {
    const std::lock_guard lock(mutex_);
    if (idle_.empty()) return Lease(*this, std::make_unique<Scratch>());
    std::unique_ptr<Scratch> scratch = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(scratch));
  }

 private:
  void giveBack(std::unique_ptr<Scratch> scratch) const {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(scratch));
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<Scratch>> idle_;
};

}  // namespace mlrt
