#pragma once

#include "engine/atomic_slot.h"

#include <atomic>
#include <memory>

// One gain-sweep slot's way to the audio thread. The message thread publishes a built sweep or asks
// for the slot to be emptied; the audio thread installs the sweep into the engine's pointer, which
// only borrows it; what the audio thread displaces waits in the retired slot for the message thread
// to delete it, or is deleted on the audio thread when that slot is still occupied.
template <typename Sweep> class SweepHandOver
{
public:
    // `engineSlot` is the engine's pointer this slot feeds; it must outlive this object.
    explicit SweepHandOver(std::atomic<Sweep*>& engineSlot) noexcept
        : installed(engineSlot)
    {
    }
    SweepHandOver(const SweepHandOver&) = delete;
    SweepHandOver& operator=(const SweepHandOver&) = delete;
    // While no audio thread runs: empties the engine's pointer and deletes every sweep held.
    ~SweepHandOver() { delete installed.exchange(nullptr, std::memory_order_acq_rel); }

    // Message thread, never blocks: a sweep still pending is deleted, and a clear the audio thread has
    // not carried out yet is withdrawn, so a clear and a sweep published before the same block leave
    // the new sweep playing.
    void publish(std::unique_ptr<Sweep> sweep) noexcept
    {
        // Withdraw the clear first: the audio thread then either installs this sweep after carrying
        // out the clear, or installs it without the clear.
        clearRequest.store(false, std::memory_order_release);
        pending.exchange(std::move(sweep)).reset();
        plays.store(true, std::memory_order_relaxed);
    }

    // Message thread, never blocks: the audio thread removes the installed sweep at its next block.
    void requestClear() noexcept
    {
        plays.store(false, std::memory_order_relaxed);
        clearRequest.store(true, std::memory_order_release);
    }

    // Message thread: deletes the sweep the audio thread parked after displacing it, if any.
    void deleteRetired() noexcept { retired.take().reset(); }

    // Any thread: whether the slot plays a sweep (or one is on its way).
    [[nodiscard]] bool hasSweep() const noexcept { return plays.load(std::memory_order_relaxed); }

    // The thread that prepares audio, while the audio thread is stopped: a pending sweep built before
    // this format was known is prepared for it before the audio thread installs it.
    void preparePending(double sampleRate, int blockSize)
    {
        if (auto sweep = pending.take())
        {
            sweep->prepare(sampleRate, blockSize);
            // A sweep published meanwhile is newer; the prepared one then gives way.
            if (!pending.tryPark(sweep))
                sweep.reset();
        }
    }

    // Audio thread, never blocks or allocates: installs a pending sweep, then carries out a clear.
    void handOver() noexcept
    {
        if (auto sweep = pending.take())
            park(installed.exchange(sweep.release(), std::memory_order_acq_rel));
        if (clearRequest.exchange(false, std::memory_order_acq_rel))
            park(installed.exchange(nullptr, std::memory_order_acq_rel));
    }

private:
    // Audio thread: a displaced sweep waits in the retired slot; when that is occupied it goes here.
    void park(Sweep* displaced) noexcept
    {
        std::unique_ptr<Sweep> old(displaced);
        if (old != nullptr && !retired.tryPark(old))
            old.reset();
    }

    std::atomic<Sweep*>& installed;
    AtomicSlot<Sweep> pending;
    AtomicSlot<Sweep> retired;
    std::atomic<bool> clearRequest{false};
    std::atomic<bool> plays{false};
};
