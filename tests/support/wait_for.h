// Waiting for something a test caused to happen, bounded in time: a look every 20 ms.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Waits until pred holds or limit passed; whether it held.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
