#include "landmarks/landmark_threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "data/resampling_marks.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"

namespace {

constexpr int max_workers = 32;

// One lock guards the job, the generation counter and the count of workers
// still busy; the workers wait on one condition, the main thread on the
// other. A job is told apart from the last by its generation, so that no
// worker can miss a job or run one twice.
struct WorkerPool {
  std::mutex lock;
  std::condition_variable job_ready;
  std::condition_variable job_done;
  std::vector<std::thread> workers;
  unsigned long generation = 0;
  bool exiting = false;
  int busy = 0;
  int job_count = 0;
  void (*job_task)(int, void*) = nullptr;
  void* job_context = nullptr;
  // The first exception a task of the job threw (running out of memory):
  // an exception leaving a thread ends the program, so the worker keeps it
  // and the main thread throws it again when the job is done.
  std::exception_ptr job_failure;

  // seen: the generation when the pool was started. A worker that counted
  // from 0 would take a job of an earlier pool for new (and run its task on
  // a context long gone); one that read the generation itself when it got
  // the lock could miss the first job, posted before it ran.
  void work(int t, unsigned long seen) {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      job_ready.wait(held, [&] { return exiting || generation != seen; });
      if (exiting) return;
      seen = generation;
      const int n = job_count, stride = static_cast<int>(workers.size());
      auto* task = job_task;
      void* context = job_context;
      held.unlock();
      adopt_worker_work(t);
      std::exception_ptr failure;
      try {
        for (int i = t; i < n; i += stride) task(i, context);
      } catch (...) {
        failure = std::current_exception();
      }
      held.lock();
      if (failure && !job_failure) job_failure = failure;
      if (--busy == 0) job_done.notify_one();
    }
  }

  void start(int n) {
    unsigned long first = 0;
    {
      std::lock_guard<std::mutex> held(lock);
      exiting = false;
      busy = 0;
      first = generation;
    }
    workers.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (i >= max_workers) {
        stop();
        err_printf("Sorry, cannot begin more than %i threads", max_workers);
      }
      try {
        workers.emplace_back([this, i, first] { work(i, first); });
      } catch (const std::system_error&) {
        // The workers already started are stopped and joined, not orphaned.
        stop();
        err_printf("Sorry, creation of thread %i failed", i);
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> held(lock);
      exiting = true;
    }
    job_ready.notify_all();
    for (std::thread& w : workers) w.join();
    workers.clear();
  }

  void run(int count, void (*task)(int, void*), void* context) {
    std::unique_lock<std::mutex> held(lock);
    job_count = count;
    job_task = task;
    job_context = context;
    busy = static_cast<int>(workers.size());
    job_failure = nullptr;
    ++generation;
    job_ready.notify_all();
    job_done.wait(held, [&] { return busy == 0; });
    if (job_failure) {
      std::exception_ptr failure = job_failure;
      job_failure = nullptr;
      held.unlock();
      std::rethrow_exception(failure);
    }
  }

  // A pool kept up by xthreads is joined when the program ends.
  ~WorkerPool() {
    if (!workers.empty()) stop();
  }
};

WorkerPool pool;

void start_pool() {
  pool.start(thread_count);
  threads_running = 1;
}

}  // namespace

int count_cpus() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

void set_thread_count() {
  if (resampling_active == 1 || xthreads) return;
  if (!landmark_chars_used) {
    thread_count = 0;
    return;
  }
  int n = lmark_threads;
  const int cpus = count_cpus();
  if (n < 0) {
    n = cpus;
    if (n >= 4) n = 3 * n / 4;
    if (n > 10) n = 10;
  }
  if (report_on && !thread_note_shown && lmark_threads < 0) {
    out_printf(
        "Note: setting number of threads to %i (i.e. the recommended number\nfor %i CPUs). This can be changed "
        "with \"lmark threads N\".\n",
        n, cpus);
    thread_note_shown = 1;
  }
  if (lmark_threads < 0) lmark_threads = n;
  // One worker is no better than the main thread.
  thread_count = n > 1 ? n : 0;
}

void start_landmark_threads() {
  if (xthreads) return;
  set_thread_count();
  if (thread_count == 0 || threads_running) return;
  start_pool();
}

void start_search_threads() {
  if (!landmark_chars_used || threads_running || thread_count == 0 || resampling_active == 1 || xthreads) return;
  start_pool();
}

void stop_landmark_threads() {
  if (!threads_running || xthreads || resampling_active == 1) return;
  pool.stop();
  threads_running = 0;
}

void release_search_workers() {
  forget_worker_work();
  stop_landmark_threads();
}

void run_landmark_job(int count, void (*task)(int, void*), void* context) {
  // A pool kept up by xthreads may have no work arrays: before the first
  // search, and after the search memory they lived in was released (the
  // scoring of single trees outside searches). The main thread's are there.
  if (!threads_running || worker_work_count() < static_cast<int>(pool.workers.size())) {
    for (int i = 0; i < count; ++i) task(i, context);
    return;
  }
  pool.run(count, task, context);
}
