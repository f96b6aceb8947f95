#pragma once

#include <atomic>
#include <memory>

// A single-object hand-over between threads that owns what it holds. Exchanges are lock-free, so
// the audio thread may use every operation; only the owner's destructor deletes what is left.
template <typename T> class AtomicSlot
{
public:
    AtomicSlot() = default;
    AtomicSlot(const AtomicSlot&) = delete;
    AtomicSlot& operator=(const AtomicSlot&) = delete;
    ~AtomicSlot() { delete slot.exchange(nullptr, std::memory_order_acquire); }

    // Any thread, never blocks: puts `object` in and returns what was there.
    [[nodiscard]] std::unique_ptr<T> exchange(std::unique_ptr<T> object) noexcept
    {
        return std::unique_ptr<T>(slot.exchange(object.release(), std::memory_order_acq_rel));
    }

    // Any thread, never blocks: empties the slot and returns what was there.
    [[nodiscard]] std::unique_ptr<T> take() noexcept { return exchange(nullptr); }

    // Any thread, never blocks: parks `object` when the slot is empty (object is then empty) and
    // returns true; leaves both untouched and returns false when the slot is occupied.
    [[nodiscard]] bool tryPark(std::unique_ptr<T>& object) noexcept
    {
        T* expected = nullptr;
        if (!slot.compare_exchange_strong(expected, object.get(), std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
            return false;
        (void)object.release();
        return true;
    }

    [[nodiscard]] bool isEmpty() const noexcept { return slot.load(std::memory_order_acquire) == nullptr; }

private:
    std::atomic<T*> slot{nullptr};
};
