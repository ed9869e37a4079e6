// Working side by side: the workers that store and restore files for
// adding a directory and for an action run, and the reader that lists the
// directories of a walk ahead of it.
//
// The walk, the catalogue, the counters and the observer stay on the one
// thread that runs the operation (the window's, or the command line's).
// That thread hands each file to StorePool::Submit with two pieces of
// work: the task, which a worker runs with its own engine (its own
// EngineContext, writer and extractor, so two tasks never share engine
// state), and the commit, which the calling thread runs afterwards. The
// commits run strictly in the order of submission, whatever order the
// tasks end in, so everything the commits record (catalogue lines, failure
// counts, message boxes) comes out as one worker would have made it. A
// task touches only its own source file and store file; two tasks of the
// same file (a damaged catalogue may name one twice) never overlap, the
// later waits until the earlier is committed.
//
// At most a few tasks per worker are in flight (queued, running, or done
// and waiting for their commit), so memory follows the work in hand, not
// the size of the tree. A worker's engine holds its stores back
// (StoreEngine::HoldBack): a task that stored with StoreFileThen ends with
// its new store file written but not yet flushed nor in place, and counts
// as done only once a group of such stores (a few dozen files, a few MiB,
// or fewer when nothing else is left to do) has been flushed and renamed
// by one worker; its commit runs after that, in order as always. While the calling thread waits for a worker it
// lets the window process pending messages every 20 ms and moves the
// progress bar to the percentage of the oldest task in flight, so "Стоп"
// is seen within that time; the tasks already handed out still finish
// (each is one file) and are committed as usual.
//
// With one worker nothing runs on another thread: each task runs at once
// on the calling thread with the caller's own engine, whose progress and
// pump reach the window directly, exactly as before there were workers.
//
// DirectoryReader lists the directories of a breadth-first walk ahead of
// it: the walk tells it every directory it will read, in order, and the
// reader's threads read up to a bounded number of them in advance (the
// directory listing with a status call per entry is what a walk waits
// for). The walk takes each listing in its own order, so what it meets is
// exactly what a walk reading one directory after the other would meet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "core/store_ops.h"
#include "platform/fs.h"

namespace zapaslon::core {

// The number of workers for a Jobs setting: jobs itself when it is
// positive, otherwise as many as there are processors this process may
// run on, and at least three (a worker may be waiting for the disk).
int WorkerCount(int64_t jobs);

class StorePool {
 public:
  using Task = std::function<void(StoreEngine& engine)>;
  using Commit = std::function<void()>;

  // workers: how many (1 or less: the tasks run on the calling thread with
  // engine). The workers' engines show nothing themselves; their message
  // boxes reach state's observer at the commit of their task.
  StorePool(BackupState& state, StoreEngine& engine, int workers);
  // Waits for the tasks running now; the queued ones and all commits not
  // yet made are dropped (Drain commits everything).
  ~StorePool();
  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;

  // Hands out task (nullptr: nothing to do on a worker) and queues commit.
  // key, when not empty, names the file the task works on. Commits that
  // are due run inside Submit; it waits (letting the window process its
  // messages) while too many tasks are in flight.
  void Submit(Task task, Commit commit, const std::string& key = {});
  // Waits for every task and runs every commit, in order.
  void Drain();
  int Workers() const { return static_cast<int>(workers_.size()); }

 private:
  struct Job;
  struct Worker;
  void work(Worker& worker);
  void commitReady();
  void waitOnce();
  bool keyInFlight(const std::string& key);

  BackupState& state_;
  StoreEngine& engine_;
  std::vector<std::unique_ptr<Worker>> workers_;
  size_t limit_ = 1;  // tasks in flight at most

  std::mutex mutex_;
  std::condition_variable workReady_;  // a queued task, or the end
  std::condition_variable jobDone_;
  std::deque<std::unique_ptr<Job>> jobs_;  // submitted, not committed, in order
  std::deque<Job*> queued_;                // not yet taken by a worker
  std::vector<Job*> holding_;  // tasks ended with stores held back, not yet finished
  int64_t holdingBytes_ = 0;   // the bytes of their new store files
  int running_ = 0;            // tasks running now
  bool ending_ = false;
  int64_t shownPercent_ = -1;
};

class DirectoryReader {
 public:
  using Listing = std::optional<std::vector<platform::FindData>>;

  // workers: reading threads (1 or less: every listing is read when it is
  // asked for).
  explicit DirectoryReader(int workers);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // The walk will read dir, after the directories expected before it.
  void Expect(const std::string& dir);
  // The listing of dir (platform::fs().list): the one read ahead when dir
  // is expected (the directories expected before it and not asked for are
  // dropped), otherwise read now. pump runs every 20 ms while it waits.
  Listing List(const std::string& dir, const std::function<void()>& pump);

 private:
  struct Slot {
    std::string dir;
    Listing listing;
    bool done = false;
  };
  void work();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // something to read, or the end
  std::condition_variable read_;  // a listing is ready
  std::deque<Slot> slots_;        // expected and not yet taken, in order
  size_t nextToRead_ = 0;         // index into slots_
  bool ending_ = false;
};

}  // namespace zapaslon::core
