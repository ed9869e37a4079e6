// Workers and the directory reader; see worker_pool.h.
#include "core/worker_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "engine/context.h"

namespace zapaslon::core {

namespace {

constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// Tasks in flight per worker: one running, the next ones queued so that no
// worker waits for the calling thread's walk.
constexpr size_t kTasksPerWorker = 3;
// Stores held back (StoreEngine::HoldBack) before they are finished as one
// group, at most: so many files, so many bytes. A group is finished sooner
// when nothing else is left to do. Two groups fit in flight beside the
// tasks of the workers, so that the others go on while one worker waits
// for a group's flush.
constexpr size_t kHeldAtMost = 32;
constexpr size_t kHeldInFlight = 2 * kHeldAtMost;
constexpr int64_t kHeldBytesAtMost = 16 << 20;
// Workers by default at least, whatever the number of processors.
constexpr int kMinimumWorkers = 3;
// Directories read ahead of the walk at most.
constexpr size_t kReadAhead = 64;

// What a worker's engine shows: its progress is kept for the calling
// thread, its message boxes wait for the commit of the task; it has
// nothing pending to process.
class WorkerObserver final : public Observer {
 public:
  void progressPosition(int64_t position) override { percent.store(position, std::memory_order_relaxed); }
  MessageResult messageBox(std::string_view text, MessageButtons) override {
    if (messages) messages->emplace_back(text);
    return MessageResult::Ok;
  }

  std::atomic<int64_t> percent{0};
  std::vector<std::string>* messages = nullptr;  // of the task in hand
};

}  // namespace

int WorkerCount(int64_t jobs) {
  if (jobs > 0) return static_cast<int>(std::min<int64_t>(jobs, 1024));
  int processors = 0;
#ifdef CPU_COUNT
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
#endif
  if (processors <= 0) processors = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  // Stores and restores wait for their files to reach the disk, a group
  // at a time (a few milliseconds on an ext4 SSD): with fewer processors
  // than three, a worker more than processors keeps those waits beside the
  // work of the others. Not more: workers beyond the processors take
  // turns on them and evict each other's compressor state from the
  // caches (adding 10 000 files on one processor took about 10 % more
  // CPU time with four workers than with three). With one processor and
  // one worker, before the groups, adding them took 52 s for 14 s of CPU.
  return std::max(processors, kMinimumWorkers);
}

struct StorePool::Job {
  Task task;
  Commit commit;
  std::string key;
  std::vector<std::string> messages;  // message boxes the task's engine asked for
  int worker = -1;                    // the worker running it, while it runs
  std::vector<std::unique_ptr<StoreEngine::HeldStore>> held;  // its stores held back, until finished
  bool done = false;
};

struct StorePool::Worker {
  explicit Worker(const StoreLayout& layout) : state(layout), engine(state, context) {
    state.setObserver(&observer);
    engine.HoldBack(true);
  }

  engine::EngineContext context;
  BackupState state;  // gives the engine its layout and observer
  WorkerObserver observer;
  StoreEngine engine;
  std::thread thread;
};

StorePool::StorePool(BackupState& state, StoreEngine& engine, int workers) : state_(state), engine_(engine) {
  if (workers <= 1) return;
  limit_ = kTasksPerWorker * static_cast<size_t>(workers) + kHeldInFlight;
  for (int i = 0; i < workers; ++i) {
    workers_.push_back(std::make_unique<Worker>(state.Layout()));
    // The catalogues are written by the caller's state: the renames of
    // every worker are made durable by its flush.
    workers_.back()->engine.RecordRenamesIn(state.PendingRenames());
    workers_.back()->engine.RecordTemporariesIn(state.TemporaryRecord());
  }
  // A process short of threads or address space (a limit set by the user)
  // works with the workers it could start; with none, on the caller's thread.
  size_t started = 0;
  try {
    for (; started < workers_.size(); ++started)
      workers_[started]->thread = std::thread([this, &w = *workers_[started]] { work(w); });
  } catch (const std::system_error&) {
  }
  if (started < workers_.size()) {
    std::lock_guard lock(mutex_);
    workers_.resize(started);
    limit_ = kTasksPerWorker * started + kHeldInFlight;
  }
}

StorePool::~StorePool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    queued_.clear();
  }
  workReady_.notify_all();
  for (auto& w : workers_) w->thread.join();
}

void StorePool::work(Worker& worker) {
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      workReady_.wait(lock, [&] { return ending_ || !queued_.empty(); });
      if (queued_.empty()) return;
      job = queued_.front();
      queued_.pop_front();
      ++running_;
      for (size_t i = 0; i < workers_.size(); ++i)
        if (workers_[i].get() == &worker) job->worker = static_cast<int>(i);
    }
    worker.observer.percent.store(0, std::memory_order_relaxed);
    worker.observer.messages = &job->messages;
    try {
      job->task(worker.engine);
    } catch (...) {
      // The commit finds the result the task left: a failure.
    }
    worker.observer.messages = nullptr;
    auto held = worker.engine.TakeHeld();
    // The stores held back wait for a group: it is finished when it is
    // full, or when no task is running or queued (nothing else would come
    // to finish it), by the worker that sees it so.
    std::vector<Job*> group;
    {
      std::lock_guard lock(mutex_);
      --running_;
      job->worker = -1;
      if (held.empty()) {
        job->done = true;
      } else {
        for (const auto& h : held) holdingBytes_ += StoreEngine::HeldBytes(*h);
        job->held = std::move(held);
        holding_.push_back(job);
      }
      if (!holding_.empty() && (ending_ || holding_.size() >= kHeldAtMost || holdingBytes_ >= kHeldBytesAtMost ||
                                (queued_.empty() && running_ == 0))) {
        group.swap(holding_);
        holdingBytes_ = 0;
      }
    }
    if (!group.empty()) {
      std::vector<std::unique_ptr<StoreEngine::HeldStore>> stores;
      for (Job* j : group)
        for (auto& h : j->held) stores.push_back(std::move(h));
      StoreEngine::FinishHeld(stores);
      std::lock_guard lock(mutex_);
      for (Job* j : group) {
        j->held.clear();
        j->done = true;
      }
    }
    jobDone_.notify_all();
  }
}

bool StorePool::keyInFlight(const std::string& key) {
  std::lock_guard lock(mutex_);
  for (const auto& j : jobs_)
    if (j->key == key) return true;
  return false;
}

void StorePool::Submit(Task task, Commit commit, const std::string& key) {
  if (workers_.empty()) {
    if (task) {
      try {
        task(engine_);
      } catch (...) {
      }
    }
    if (commit) commit();
    return;
  }
  commitReady();
  if (!key.empty())
    while (keyInFlight(key)) waitOnce();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.size() < limit_) break;
    }
    waitOnce();
  }
  auto job = std::make_unique<Job>();
  job->task = std::move(task);
  job->commit = std::move(commit);
  job->key = key;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (job->task) {
      queued_.push_back(job.get());
      queued = true;
    } else {
      job->done = true;
    }
    jobs_.push_back(std::move(job));
  }
  if (queued) workReady_.notify_one();
  commitReady();
}

void StorePool::commitReady() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty() || !jobs_.front()->done) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    for (const auto& text : job->messages) state_.observer().messageBox(text, MessageButtons::Ok);
    if (job->commit) job->commit();
  }
}

void StorePool::waitOnce() {
  int64_t percent = -1;
  {
    std::unique_lock lock(mutex_);
    jobDone_.wait_for(lock, kPumpInterval, [&] { return jobs_.empty() || jobs_.front()->done; });
    if (!jobs_.empty() && !jobs_.front()->done && jobs_.front()->worker >= 0)
      percent = workers_[static_cast<size_t>(jobs_.front()->worker)]->observer.percent.load(std::memory_order_relaxed);
  }
  if (percent > 0 && percent != shownPercent_) {
    state_.observer().progressPosition(percent);
    shownPercent_ = percent;
  }
  state_.Pump();
  commitReady();
}

void StorePool::Drain() {
  if (workers_.empty()) return;
  commitReady();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) break;
    }
    waitOnce();
  }
}

// ---- DirectoryReader ----

DirectoryReader::DirectoryReader(int workers) {
  if (workers <= 1) return;
  try {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer readers (none: the walk lists every directory itself).
  }
}

DirectoryReader::~DirectoryReader() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void DirectoryReader::Expect(const std::string& dir) {
  if (threads_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    slots_.push_back(Slot{dir, std::nullopt, false});
  }
  wake_.notify_one();
}

void DirectoryReader::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return ending_ || (nextToRead_ < slots_.size() && nextToRead_ < kReadAhead); });
    if (ending_) return;
    // The slot stays where it is while it is read: only List takes slots,
    // from the front, and never one that is not done.
    Slot& slot = slots_[nextToRead_++];
    const std::string dir = slot.dir;
    lock.unlock();
    Listing listing = platform::fs().list(dir);
    lock.lock();
    slot.listing = std::move(listing);
    slot.done = true;
    read_.notify_all();
  }
}

DirectoryReader::Listing DirectoryReader::List(const std::string& dir, const std::function<void()>& pump) {
  if (threads_.empty()) return platform::fs().list(dir);
  std::unique_lock lock(mutex_);
  size_t at = 0;
  while (at < slots_.size() && slots_[at].dir != dir) ++at;
  if (at == slots_.size()) {
    lock.unlock();
    return platform::fs().list(dir);
  }
  // The directories before it are not asked for (the walk passed them
  // over); each is dropped once its reader is done with it.
  for (;;) {
    while (!slots_.empty() && at > 0 && slots_.front().done) {
      slots_.pop_front();
      --at;
      --nextToRead_;
    }
    if (at == 0 && slots_.front().done) break;
    if (nextToRead_ <= at) {
      // Not taken by a reader yet (it lies beyond the read-ahead): read it
      // here, and let the readers go past it.
      if (at == 0) {
        slots_.pop_front();
        lock.unlock();
        wake_.notify_one();
        return platform::fs().list(dir);
      }
    }
    read_.wait_for(lock, kPumpInterval);
    lock.unlock();
    if (pump) pump();
    lock.lock();
  }
  Listing out = std::move(slots_.front().listing);
  slots_.pop_front();
  --nextToRead_;
  lock.unlock();
  wake_.notify_one();  // one more directory may be read ahead now
  return out;
}

}  // namespace zapaslon::core
