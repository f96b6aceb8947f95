#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace Capture
{
// Buffers that the message thread replaces while one audio thread may be reading the old ones.
// The message thread owns every object; the audio thread marks the object it reads (a hazard
// pointer), and a replaced object is freed only once the audio thread no longer marks it. Nothing
// is freed on the audio thread and neither side waits for the other.
template <typename T> class ReaderGuardedSlot
{
public:
    ReaderGuardedSlot() = default;
    ReaderGuardedSlot(const ReaderGuardedSlot&) = delete;
    ReaderGuardedSlot& operator=(const ReaderGuardedSlot&) = delete;
    // While no audio thread reads: frees everything.
    ~ReaderGuardedSlot() = default;

    // Message thread: the object the audio thread reads from its next block on.
    [[nodiscard]] T* current() const noexcept { return owned.get(); }

    // Message thread: makes `next` (fully built) the current object; the previous one is freed as
    // soon as the audio thread has let go of it.
    void publish(std::unique_ptr<T> next)
    {
        if (owned != nullptr)
            retired.push_back(std::move(owned));
        owned = std::move(next);
        published.store(owned.get(), std::memory_order_seq_cst);
        freeRetired();
    }

    // Message thread: frees replaced objects the audio thread no longer reads.
    void freeRetired() noexcept
    {
        const T* inUse = hazard.load(std::memory_order_seq_cst);
        std::erase_if(retired, [inUse](const std::unique_ptr<T>& object) { return object.get() != inUse; });
    }

    // Audio thread: holds the current object for the length of a block.
    class Reader
    {
    public:
        explicit Reader(ReaderGuardedSlot& owner) noexcept
            : slot(owner)
        {
            // Mark, then check that the mark still names the published object: a replacement
            // published in between is taken instead, so the owner never frees a marked object.
            T* candidate = slot.published.load(std::memory_order_seq_cst);
            for (;;)
            {
                slot.hazard.store(candidate, std::memory_order_seq_cst);
                T* again = slot.published.load(std::memory_order_seq_cst);
                if (again == candidate)
                    break;
                candidate = again;
            }
            object = candidate;
        }
        ~Reader() { slot.hazard.store(nullptr, std::memory_order_seq_cst); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        [[nodiscard]] T* get() const noexcept { return object; }
        T* operator->() const noexcept { return object; }
        explicit operator bool() const noexcept { return object != nullptr; }

    private:
        ReaderGuardedSlot& slot;
        T* object = nullptr;
    };

private:
    std::unique_ptr<T> owned;
    std::vector<std::unique_ptr<T>> retired;
    std::atomic<T*> published{nullptr};
    std::atomic<T*> hazard{nullptr};

    static_assert(std::atomic<T*>::is_always_lock_free);
};
} // namespace Capture
