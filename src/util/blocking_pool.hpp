#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quernix::util {

// Threads for file work that may block for long: flushes to disk, reading a large directory.
// The event loops hand such work here and go on serving their other connections.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}
  // Waits for the jobs in progress; none is started after.
  ~BlockingPool() { pool_.join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  boost::asio::thread_pool pool_;
};

// One event loop's way onto the pool: at most `limit` of its jobs are queued or running there
// at a time, and later ones wait here, in the order they came, so that the pool's queue stays
// bounded whatever the clients ask. Used on its event loop's thread only.
class BlockingLane {
 public:
  // At most `limit` jobs on the pool, and `local_limit` pieces of long work done here.
  BlockingLane(BlockingPool& pool, std::size_t limit, std::size_t local_limit)
      : pool_(&pool), limit_(limit), local_limit_(local_limit) {}
  // A lane without a pool, for work done outside an event loop's worker (tools, tests): each
  // job runs at once in its caller, and no slot for long work is free.
  BlockingLane() = default;
  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

  // Runs `job` on the pool and resumes the caller on its own executor with what it returned
  // (or rethrows what it threw). The job must not touch anything of the event loop's. What
  // it returns must be default-constructible (it stands in when the job throws). A lane
  // without a pool runs the job at once in the caller.
  template <class Job>
  boost::asio::awaitable<std::invoke_result_t<Job&>> run(Job job);

  std::size_t in_flight() const { return in_flight_; }
  std::size_t waiting() const { return waiting_.size(); }

  // Long work that the event loop may do itself, a slice at a time with its other work let
  // through between slices, rather than hand to the pool (where fewer threads would do all of
  // it): at most `local_limit` pieces at once, so that what they hold between slices stays
  // bounded. A slot is given back when it is dropped, on the loop's thread; an empty one holds
  // nothing.
  class LocalSlot {
   public:
    LocalSlot() = default;
    LocalSlot(LocalSlot&& other) noexcept : lane_(std::exchange(other.lane_, nullptr)) {}
    LocalSlot& operator=(LocalSlot&& other) noexcept {
      if (this != &other) {
        release();
        lane_ = std::exchange(other.lane_, nullptr);
      }
      return *this;
    }
    ~LocalSlot() { release(); }
    explicit operator bool() const { return lane_ != nullptr; }

   private:
    friend class BlockingLane;
    explicit LocalSlot(BlockingLane* lane) : lane_(lane) {}
    void release() {
      if (lane_ != nullptr) --lane_->local_taken_;
      lane_ = nullptr;
    }
    BlockingLane* lane_ = nullptr;
  };
  // A slot when one is free, else an empty one.
  LocalSlot try_take_local() {
    if (local_taken_ == local_limit_) return LocalSlot();
    ++local_taken_;
    return LocalSlot(this);
  }
  std::size_t local_taken() const { return local_taken_; }

 private:
  // How a job's end is reported: what it threw, and what it returned unless it returns nothing.
  template <class Value>
  struct Completion {
    using type = void(std::exception_ptr, Value);
  };
  template <class Value>
  requires std::is_void_v<Value>
  struct Completion<Value> {
    using type = void(std::exception_ptr);
  };

  // A job that waits for a slot.
  struct Pending {
    virtual ~Pending() = default;
    virtual void start() = 0;
  };
  template <class Start>
  struct PendingStart final : Pending {
    explicit PendingStart(Start s) : start_(std::move(s)) {}
    void start() override { start_(); }
    Start start_;
  };

  template <class Start>
  void start_or_wait(Start start) {
    if (in_flight_ < limit_) {
      ++in_flight_;
      start();
    } else {
      waiting_.push_back(std::make_unique<PendingStart<Start>>(std::move(start)));
    }
  }
  // A job came back: its slot passes to the next one that waits.
  void release_slot();

  BlockingPool* pool_ = nullptr;
  std::size_t limit_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t local_limit_ = 0;
  std::size_t local_taken_ = 0;
  std::deque<std::unique_ptr<Pending>> waiting_;
};

template <class Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> BlockingLane::run(Job job) {
  namespace asio = boost::asio;
  using Value = std::invoke_result_t<Job&>;
  constexpr bool kVoid = std::is_void_v<Value>;
  static_assert(kVoid || std::is_default_constructible_v<Value>);
  using Signature = typename Completion<Value>::type;
  // Runs the job and hands what it returned, or what it threw, to `finish`.
  auto run_job = [](Job& job, auto finish) {
    std::exception_ptr thrown;
    std::optional<std::conditional_t<kVoid, bool, Value>> value;
    try {
      if constexpr (kVoid) {
        job();
      } else {
        value.emplace(job());
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    if constexpr (kVoid) {
      finish(thrown);
    } else {
      finish(thrown, value ? std::move(*value) : Value{});
    }
  };
  // An initiating function rather than a coroutine: the caller's coroutine is resumed by the
  // completion handler itself, with no frame of its own in between.
  auto initiation = [this, run_job](auto resume, Job job) {
    if (pool_ == nullptr) {
      run_job(job, std::move(resume));
      return;
    }
    start_or_wait([this, run_job, resume = std::move(resume), job = std::move(job)]() mutable {
      // The caller's loop is kept running while the job is away.
      auto work = asio::make_work_guard(asio::get_associated_executor(resume));
      asio::post(pool_->executor(), [this, run_job, resume = std::move(resume),
                                     job = std::move(job), work = std::move(work)]() mutable {
        run_job(job, [this, &resume, &work](auto... outcome) {
          asio::post(work.get_executor(), [this, resume = std::move(resume),
                                           ... outcome = std::move(outcome)]() mutable {
            release_slot();
            std::move(resume)(std::move(outcome)...);
          });
        });
      });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
      std::move(initiation), asio::use_awaitable, std::move(job));
}

}  // namespace quernix::util
