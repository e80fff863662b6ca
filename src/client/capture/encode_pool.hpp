// JPEG encoding of several rectangles at once: the calling thread and a few workers, each with its
// own encoder. One caller at a time (the network thread during a host session); the workers live
// as long as the pool and touch nothing but the jobs of the call in progress.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/capture/frame_encoding.hpp"

namespace zuva {

struct EncodeJob {
  PixelBuffer pixels;
  JpegSettings settings;
};

class EncodePool {
 public:
  // workers: threads beside the caller; jobs of fewer than parallel_pixels pixels in all are
  // encoded by the caller alone, since waking workers costs more than it saves.
  EncodePool(int workers, long long parallel_pixels);
  ~EncodePool();
  EncodePool(const EncodePool&) = delete;
  EncodePool& operator=(const EncodePool&) = delete;

  // One JPEG per job, in job order. The pixels must stay valid until it returns. Throws
  // std::runtime_error when an encoding fails.
  std::vector<std::vector<std::uint8_t>> encode(const std::vector<EncodeJob>& jobs);

 private:
  void _work(JpegEncoder& encoder);
  // Runs jobs until none is left; the caller holds the lock.
  void _take_jobs(JpegEncoder& encoder, std::unique_lock<std::mutex>& lock);

  long long _parallel_pixels;
  JpegEncoder _caller_encoder;
  std::vector<std::unique_ptr<JpegEncoder>> _worker_encoders;

  std::mutex _lock;
  std::condition_variable _wake;  // new jobs, or stop
  std::condition_variable _idle;  // a worker finished its share
  const std::vector<EncodeJob>* _jobs = nullptr;
  std::vector<std::vector<std::uint8_t>>* _results = nullptr;
  std::size_t _next = 0;
  int _busy = 0;
  std::exception_ptr _failure;
  bool _stop = false;
  std::vector<std::thread> _threads;
};

}  // namespace zuva
