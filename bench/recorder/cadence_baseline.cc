// A program that does nothing but wake at the recorder's cadence for SECONDS: one thread every 512
// frames at 48 kHz (the device's IO thread) and one every 20 ms (the recorder's drain). The recorder's
// processor-time benchmark weighs the recorder against it.
//
//   cadence_baseline SECONDS

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void wake_every(std::chrono::nanoseconds period, std::chrono::steady_clock::time_point end) {
  for (auto next = std::chrono::steady_clock::now() + period; next < end; next += period) {
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
  std::thread io([&] { wake_every(std::chrono::nanoseconds(512'000'000'000 / 48'000), end); });
  wake_every(std::chrono::milliseconds(20), end);
  io.join();
  return 0;
}
