// The pool of landmark worker threads: the only threads of the program.
// While a search with landmark characters runs, the landmarks of a tree are
// optimised by the workers, each taking every N-th landmark with its own
// work arrays and random stream; the main thread hands out one job at a
// time and waits for it. Workers never print and let no exception leave
// their thread: everything they produce, a failure too, is read by the main
// thread after the job.
#pragma once

inline int threads_running = 0;
inline int thread_note_shown = 0;

// The number of processors.
int count_cpus();
// thread_count from the `lmark threads` setting (0 without landmark
// characters in the search; automatic: three quarters of the processors
// from 4 on, at most 10, stored in the setting).
void set_thread_count();
// Computes the count and starts the pool (xthreads, resampling).
void start_landmark_threads();
// Starts the pool with the count already computed (search set-up).
void start_search_threads();
// Runs task(i) for every i below count: on the workers (worker t takes t,
// t + N, ...) when the pool runs, else on the main thread in order. Each
// task must write only what belongs to index i. Returns when all are done;
// an exception a task threw on a worker (running out of memory) is thrown
// again here, on the main thread, once every worker has finished the job.
void run_landmark_job(int count, void (*task)(int index, void* context), void* context);
