#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The way a keyboard's messages reach the built-in synthesizer beside the stepper's, in the order
// they came. Every message for FluidSynth is given to it by a thread holding calls(): the
// stepper's thread for its own, after it has given the keyboard's waiting before them; the
// keyboard's thread for the keyboard's. FluidSynth is never entered from two threads at once, so
// that its own lock is never waited on.
//
// The keyboard's thread may be a JACK process thread, which must never wait: it queues what comes
// in (no lock, no allocation), then gives the queue to FluidSynth only if calls() is free at that
// moment. When it is not, the stepper holds it, and gives the queue before its next message; or
// the next cycle does.
class synth_keyboard_queue {
public:
    std::mutex& calls() { return calls_; }

    // From the keyboard's one thread. False when the queue is full: the message is not kept.
    bool push(std::uint32_t word)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == CAPACITY)
            return false;
        words_[tail % CAPACITY] = word;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Gives give each word queued, in order. By a thread holding calls() only.
    template <typename Give>
    void give_queued(Give&& give)
    {
        std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        for (; head != tail; ++head)
            give(words_[head % CAPACITY]);
        head_.store(head, std::memory_order_release);
    }

    // From the keyboard's thread: gives what is queued now if calls() is free, else leaves it for
    // whoever holds it. Never waits.
    template <typename Give>
    bool give_queued_if_free(Give&& give)
    {
        std::unique_lock lock(calls_, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        give_queued(give);
        return true;
    }

private:
    // A fast player's chord with pedal and pitch bend is a few dozen messages; a keyboard
    // sending 10,000 a second fills a fifth of this while the stepper holds FluidSynth for a
    // tenth of a second, which is as long as selecting a tone takes on a slow disk.
    static constexpr std::size_t CAPACITY = 8192;

    std::mutex calls_;
    std::array<std::uint32_t, CAPACITY> words_{};
    // Counted up without end; a word's place is its count modulo CAPACITY.
    std::atomic<std::size_t> head_{0};  // changed under calls() only
    std::atomic<std::size_t> tail_{0};  // by the keyboard's thread only
};
