/*
 * Spreads JPEG jobs over the calling thread and waiting workers, which claim them one at a time
 * through a shared index. The lock guards the index, the results and the failure, and is released
 * while a job is encoded. Small batches skip the workers altogether.
 */
#include "client/capture/encode_pool.hpp"

namespace zuva {

EncodePool::EncodePool(int workers, long long parallel_pixels) : _parallel_pixels(parallel_pixels) {
  for (int i = 0; i < workers; ++i) _worker_encoders.push_back(std::make_unique<JpegEncoder>());
  // Started after the loop above has made every encoder: the threads hold references into the
  // vector, which growth would invalidate.
  for (auto& encoder : _worker_encoders) _threads.emplace_back([this, &encoder] { _work(*encoder); });
}

EncodePool::~EncodePool() {
  {
    std::lock_guard lock(_lock);
    _stop = true;
  }
  _wake.notify_all();
  for (auto& thread : _threads) thread.join();
}

std::vector<std::vector<std::uint8_t>> EncodePool::encode(const std::vector<EncodeJob>& jobs) {
  std::vector<std::vector<std::uint8_t>> results(jobs.size());
  long long pixels = 0;
  for (const auto& job : jobs) pixels += static_cast<long long>(job.pixels.width) * job.pixels.height;
  if (jobs.size() < 2 || pixels < _parallel_pixels || _threads.empty()) {
    for (std::size_t i = 0; i < jobs.size(); ++i) results[i] = _caller_encoder.encode(jobs[i].pixels, jobs[i].settings);
    return results;
  }
  std::unique_lock lock(_lock);
  _jobs = &jobs;
  _results = &results;
  _next = 0;
  _failure = nullptr;
  _wake.notify_all();
  _take_jobs(_caller_encoder, lock);
  // Workers may still be encoding when no job is left to claim, and they use this call's jobs and
  // results, so both must outlive them.
  _idle.wait(lock, [this] { return _busy == 0; });
  _jobs = nullptr;
  _results = nullptr;
  if (_failure) std::rethrow_exception(_failure);
  return results;
}

void EncodePool::_work(JpegEncoder& encoder) {
  std::unique_lock lock(_lock);
  for (;;) {
    _wake.wait(lock, [this] { return _stop || (_jobs && _next < _jobs->size()); });
    if (_stop) return;
    // Raised under the same lock that saw the jobs, so the caller cannot find 0 and clear them
    // while this worker is using them.
    ++_busy;
    _take_jobs(encoder, lock);
    --_busy;
    _idle.notify_all();
  }
}

void EncodePool::_take_jobs(JpegEncoder& encoder, std::unique_lock<std::mutex>& lock) {
  while (_next < _jobs->size()) {
    const std::size_t index = _next++;
    const EncodeJob& job = (*_jobs)[index];
    lock.unlock();
    std::vector<std::uint8_t> jpeg;
    std::exception_ptr failure;
    try {
      jpeg = encoder.encode(job.pixels, job.settings);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      // The first failure is kept for the caller to rethrow; the remaining jobs still run.
      if (!_failure) _failure = failure;
    } else {
      (*_results)[index] = std::move(jpeg);
    }
  }
}

}  // namespace zuva
